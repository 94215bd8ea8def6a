// The vault's commands through the real dispatcher: names, argument errors
// and answers as the front end sees them.
#include "vault/vault.h"

#include <gtest/gtest.h>

#include "app/disk.h"
#include "testing/commands.h"
#include "testing/fixture.h"

namespace tarn::vault {
namespace {

namespace fs = std::filesystem;

// Builds a fresh table for each call through the same function the program uses, so an area
// dropped from that list shows up here.
dispatch::Table table() {
  dispatch::Table t;
  register_commands(t);
  return t;
}

TEST(VaultCommands, EveryCommandIsRegistered) {
  auto t = table();
  // The check goes one way: a listed name that is missing fails, but a command that is registered
  // and not listed here goes unnoticed. kind() is tested only for having a value, and task_id
  // alone has its kind checked.
  for (const char* name :
       {"room_setup", "room_rename", "room_about", "chat_read", "chat_append", "task_id",
        "memory_write", "memory_append", "memory_section_drop", "memory_ghost", "memory_sweep",
        "note_write", "note_drop", "note_used", "tasks_read", "tasks_write", "tasks_apply",
        "tasks_all", "nodes_read", "nodes_write", "journal_append", "layout_write",
        "projects_feed", "vault_read", "project_trash", "room_trash", "page_trash", "trash_list",
        "trash_restore", "trash_drop", "trash_sweep", "page_carry"})
    EXPECT_TRUE(t.kind(name)) << name;
  EXPECT_EQ(t.kind("task_id"), dispatch::Kind::sync);
}

TEST(VaultCommands, AnswersAndArgumentErrors) {
  fixture::TempDir d;
  // The cases share one folder and run from top to bottom, so earlier ones prepare later ones.
  // chat_read finds nothing until chat_append has written a message, and tasks_read is empty again
  // because tasks_apply dropped the task "a" that tasks_write had stored.
  fixture::Commands cmd(table());
  Json dir = d.path().string();
  // Two sorts of error appear. "invalid args" names the argument and the command when a value is
  // missing or has the wrong form, such as a `tail` of -1, a `since` of 1.5 or three numbers in a
  // layout entry where two pass. Other errors are the command's own text, as for an empty vault in
  // project_trash. An empty `meta` is accepted, but leaving it out is not.
  struct {
    const char* name;
    // Braces around string-keyed pairs make a JSON object, so a list holding one object has to be
    // spelled with Json::array. tasks_write is tried with both, and the bare object is refused.
    Json args;
    std::string want;  // exact, or a prefix ending in "*"
  } cases[] = {
      {"chat_read", {{"dir", dir}, {"room", "r"}, {"tail", 5}, {"talk", nullptr}}, "ok:[]"},
      {"chat_read", {{"dir", dir}, {"room", "r"}, {"tail", -1}, {"talk", 0}},
       "error:invalid args `tail` for command `chat_read`: *"},
      {"chat_append", {{"dir", dir}, {"room", "r"}, {"who", "owner"}, {"text", "t"}, {"made", 1}},
       "error:invalid args `made` for command `chat_append`: *"},
      {"chat_append", {{"dir", dir}, {"room", "r"}, {"who", "owner"}, {"text", "t"}, {"asks", {1}}},
       "error:invalid args `asks` for command `chat_append`: *"},
      {"chat_append", {{"dir", dir}, {"room", "r"}, {"who", "owner"}, {"text", "t"}, {"made", {{{"b", 1}, {"a", 2}}}}},
       "ok:\"m_*"},
      {"chat_read", {{"dir", dir}, {"room", "r"}, {"tail", 5}}, "ok:[{\"id\":\"m_*"},
      {"layout_write", {{"dir", dir}, {"layout", {{"a", {1, 2, 3}}}}},
       "error:invalid args `layout` for command `layout_write`: *"},
      {"layout_write", {{"dir", dir}, {"layout", {{"a", {1, 2}}}}}, "ok:null"},
      {"projects_feed", {{"vault", dir}, {"at", {"/r"}}, {"since", 1.5}},
       "error:invalid args `since` for command `projects_feed`: *"},
      {"projects_feed", {{"vault", dir}, {"at", {"/r"}}, {"since", -5}}, "ok:[{\"at\":\"/r\",\"ms\":*"},
      {"tasks_write", {{"dir", dir}, {"room", "r"}, {"tasks", {{"id", "a"}}}},
       "error:invalid args `tasks` for command `tasks_write`: *"},
      {"tasks_write", {{"dir", dir}, {"room", "r"}, {"tasks", Json::array({{{"id", "a"}}})}}, "ok:null"},
      {"tasks_apply", {{"dir", dir}, {"room", "r"}, {"ops", Json::array({{{"id", "a"}, {"drop", true}}})}}, "ok:null"},
      {"tasks_read", {{"dir", dir}, {"room", "r"}}, "ok:[]"},
      {"nodes_write", {{"dir", dir}, {"room", "r"}, {"nodes", 5}},
       "error:invalid args `nodes` for command `nodes_write`: *"},
      {"tasks_all", {{"dir", ""}}, "ok:[]"},
      {"memory_ghost", {{"dir", dir}, {"room", "r"}, {"name", "x"}, {"on", "yes"}},
       "error:invalid args `on` for command `memory_ghost`: *"},
      {"memory_sweep", {{"dir", dir}, {"room", "r"}}, "ok:[]"},
      {"note_write", {{"dir", dir}, {"note", {{"id", "a"}}}},
       "error:invalid args `note` for command `note_write`: missing field `room`"},
      {"note_used", {{"dir", dir}, {"room", "r"}, {"id", "r/facts"}}, "ok:null"},
      {"room_about", {{"dir", dir}, {"room", "r"}}, "ok:\"\""},
      {"room_setup", {{"dir", dir}, {"room", "r"}, {"name", "R"}}, "error:invalid args `about` for command `room_setup`: *"},
      {"vault_read", {{"dir", 5}}, "error:invalid args `dir` for command `vault_read`: *"},
      {"journal_append", {{"dir", dir}, {"entry", nullptr}}, "ok:null"},
      {"room_trash", {{"vault", dir}, {"dir", dir}, {"room", "none"}, {"label", ""}},
       "error:invalid args `meta` for command `room_trash`: *"},
      {"room_trash", {{"vault", dir}, {"dir", dir}, {"room", "none"}, {"label", ""}, {"meta", ""}}, "ok:\"\""},
      {"page_trash", {{"vault", dir}, {"dir", dir}, {"room", "r"}, {"id", "none"}, {"label", ""}, {"meta", ""}},
       "ok:{\"slot\":\"\",\"gone\":[]}"},
      {"project_trash", {{"vault", ""}, {"project", "p"}, {"label", ""}, {"meta", ""}},
       "error:that project name is not allowed"},
      {"trash_list", {{"vault", dir}}, "ok:[]"},
      {"trash_restore", {{"vault", dir}, {"slot", "1-room-x"}}, "error:there is no such entry in the trash any more"},
      {"trash_drop", {{"vault", dir}, {"slot", 1}}, "error:invalid args `slot` for command `trash_drop`: *"},
      {"trash_sweep", {{"vault", dir}}, "ok:0"},
      {"page_carry", {{"fromDir", dir}, {"fromRoom", "r"}, {"id", "main"}, {"toDir", dir}},
       "error:invalid args `toRoom` for command `page_carry`: *"},
      {"page_carry", {{"fromDir", dir}, {"fromRoom", "r"}, {"id", "main"}, {"toDir", dir}, {"toRoom", "s"}},
       "error:there is no «main» page in that department"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + json::compact(c.args));
    std::string got = cmd.call(c.name, c.args);
    // The star itself is cut off before comparing: for "ok:\"m_*" the first six characters count.
    // back() needs `want` to be non-empty. An answer shorter than the prefix simply compares
    // unequal, since substr from 0 takes what there is.
    if (c.want.back() == '*') EXPECT_EQ(got.substr(0, c.want.size() - 1), c.want.substr(0, c.want.size() - 1)) << got;
    else EXPECT_EQ(got, c.want);
  }
  // Only the "t_" prefix is fixed; the rest of the id is left open. The call also shows that a
  // command without arguments can be called with none.
  EXPECT_EQ(cmd.call("task_id").substr(0, 6), "ok:\"t_");
}

}  // namespace
}  // namespace tarn::vault
