// How the program governs its agent children: the job that ends them with
// the program, the inherited variables kept from them, and the owner's
// named keys handed to them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/result.h"
#include "platform/process.h"

namespace tarn::children {

// Where the owner keeps environment values set for good: the user's
// environment.d folder (its *.conf files) and the machine's file. Both hold
// KEY=VALUE lines, with comments, optional quotes and an optional "export ".
struct PermanentEnv {
  std::filesystem::path user_dir;
  std::filesystem::path machine_file;
};

// $XDG_CONFIG_HOME/environment.d (default ~/.config/environment.d) and
// /etc/environment.
PermanentEnv permanent_env();

// True when the owner's permanent environment defines the name (exact
// spelling, as the system compares names). Unreadable files define nothing.
bool registry_env_defined(std::string_view name);
bool registry_env_defined(std::string_view name, const PermanentEnv& where);

// Whether an inherited name is kept from the agent children: "AI_AGENT" or
// "CLAUDECODE" exactly, or a name beginning "CLAUDE_", "ANTHROPIC_" or
// "MCP_" (ASCII letters in any case), unless it is defined permanently.
bool inherited_agent_env(std::string_view name);
bool inherited_agent_env(std::string_view name, const PermanentEnv& where);

// The names scrubbed from agent children, in environment order: computed
// once, from the program's environment at the first call, and fixed after.
const std::vector<std::string>& child_env_scrub();

// Marks every name of child_env_scrub for removal from the command's
// environment. Call it before setting the child's own variables: a name set
// later reaches the child with that value.
void remove_child_env(process::Spec& command);

// The inherited "WEBVIEW2_" names (any case) that a copy of the program
// itself must not get, in environment order; read afresh on every call.
std::vector<std::string> inherited_webview2_env();
std::vector<std::string> inherited_webview2_env(const PermanentEnv& where);

// The owner key-name rule: 2 to 48 characters of A-Z, 0-9 and "_", first
// A-Z; not beginning "CLAUDE_", "ANTHROPIC_", "TARN_" or "LD_"; none of the
// reserved names (the system's own, and those that change how a child's
// runtime loads code).
bool is_owner_key_name(std::string_view name);

// The (name, value) pairs to set in an agent turn's environment, in the
// order given: names that break the rule, or whose entry "key:" + name holds
// nothing, are left out. Values are used as stored.
std::vector<std::pair<std::string, std::string>> secret_env_keys(
    const std::vector<std::string>& names);

// Checks that a started agent child is in the job, creating the job on first
// use. Errors: "job object is not available — a child may outlive Tarn" when
// the job is unusable; "could not leash pid {}" when the child is not in it
// (it was not started as an agent, or it could not join). Either way the
// child keeps running.
Status assign_to_job(const process::Child& child);

}  // namespace tarn::children
