/*
 * Lists the stored fields of the two record types for the codec, which then does all the JSON
 * reading and writing of acknowledgements.
 */
#include "records/synced.h"

namespace tarn::synced {

using codec::field;

const codec::Record<WriteAck>& record_of(const WriteAck*) {
  // Built once, on the first call, so the returned reference stays valid for later callers. The
  // pointer argument only selects the overload.
  static const auto r = codec::record<WriteAck>(
      "WriteAck", {field("id", &WriteAck::id), field("ok", &WriteAck::ok),
                   field("why", &WriteAck::why, codec::defaulted), field("at", &WriteAck::at)});
  return r;
}

const codec::Record<ObjState>& record_of(const ObjState*) {
  static const auto r = codec::record<ObjState>(
      "ObjState", {field("ver", &ObjState::ver), field("hash", &ObjState::hash),
                   field("room", &ObjState::room), field("file", &ObjState::file),
                   field("by", &ObjState::by, codec::defaulted)});
  return r;
}

std::string write_ack_to_json(const Acks& acks) { return codec::to_text(acks); }

Result<WriteAck> write_ack_from_json(const Json& v) { return codec::from_json<WriteAck>(v); }

Result<Acks> write_acks_from_json(std::string_view text) { return codec::from_text<Acks>(text); }

}  // namespace tarn::synced
