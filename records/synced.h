// The stored forms of the sync engine's acknowledgements and object state,
// and the shaped fields of its state file. The state file itself is the sync
// engine's; it declares its record with these field types.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json.h"
#include "app/result.h"
#include "records/codec.h"

namespace tarn::synced {

// The acknowledgement of one write from the phone or web companion.
struct WriteAck {
  std::string id;
  bool ok = false;
  std::string why;  // empty when applied; a missing key reads as empty
  int64_t at = 0;   // Unix ms
  bool operator==(const WriteAck&) const = default;
};

// What was last pushed of one synced object.
struct ObjState {
  int64_t ver = 0;
  std::string hash, room, file;
  std::string by;  // a missing key reads as empty
  bool operator==(const ObjState&) const = default;
};

const codec::Record<WriteAck>& record_of(const WriteAck*);
const codec::Record<ObjState>& record_of(const ObjState*);

// The shaped fields of the state file. Maps are written in ascending key
// order; on reading, a key given twice keeps its last value.
using Objects = std::map<std::string, ObjState>;
using Writes = std::map<std::string, int64_t>;
using AsksDue = std::map<std::string, std::string>;
using Acks = std::vector<WriteAck>;
using Refused = std::map<std::string, std::string>;
// Each pair is written as a two-item array: the text, then the integer.
using PartsGone = std::vector<std::pair<std::string, int64_t>>;

// A JSON array of the acknowledgements, in list order ("[]" for none).
std::string write_ack_to_json(const Acks& acks);
// One acknowledgement, strictly.
Result<WriteAck> write_ack_from_json(const Json& v);
// A list of them from its text (the "writes/ack" object, or a file's field).
Result<Acks> write_acks_from_json(std::string_view text);

}  // namespace tarn::synced
