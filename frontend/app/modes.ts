// What each command answers outside the desktop, which are refused there and
// with what text, and which are not worth sending at all.
import type { CommandName } from "./commands";

type Table<T> = Partial<Record<CommandName, T>>;

const lists: CommandName[] = [
  "doctor", "files_find", "models_scan", "memory_sweep", "trash_list", "sync_authors", "sync_events",
  "sync_members", "tg_photos", "tg_read", "trello_labels", "trello_board_lists", "trello_boards",
  "trello_lists", "capture_pending", "capture_sent_take", "mail_list", "pages_helpers", "page_versions",
  "usage_pull", "codex_models", "draw_probe", "models_pull", "models_known", "gmail_attachments",
  "gcal_list", "vault_migrate", "projects_feed", "file_facts", "meetings_list", "nodes_read", "tasks_all",
  "chat_read", "pages_seen",
];
const nulls: CommandName[] = [
  "probe", "turn_files", "turn_diff", "update_check", "last_close", "claude_freshen", "codex_freshen",
  "thought_get", "input_idle", "file_peek", "load_config", "spent_warm",
];
const zeros: CommandName[] = [
  "engineer_retire", "dir_size", "trash_sweep", "ghost_open", "page_past", "page_rescue", "login_stamp",
  "mail_unread", "engine_sweep", "ledger_put",
];
const falses: CommandName[] = [
  "turn_inject", "turn_withdraw", "guard_verify", "autostart_on", "memory_section_drop", "reveal_path",
  "secret_has", "google_status", "page_stale", "vault_lift", "capture_menu_installed", "open_path",
  "page_exists",
];
const texts: CommandName[] = ["room_trash", "project_trash", "sync_lock", "google_email", "room_about"];

/** Neutral answers: outside the desktop, and on the desktop for a call without its folder. */
export const neutral: Table<unknown> = {
  ...Object.fromEntries(lists.map((n) => [n, []])),
  ...Object.fromEntries(nulls.map((n) => [n, null])),
  ...Object.fromEntries(zeros.map((n) => [n, 0])),
  ...Object.fromEntries(falses.map((n) => [n, false])),
  ...Object.fromEntries(texts.map((n) => [n, ""])),
  claude_token_status: { has: false, since: null },
  memory_migrate: { files: [], notes: 0, digests: 0, ghosts: 0 },
  memory_legacy: { home: false, notes: [] },
  sync_tick: { sent: 0, got: 0, wait: false, tasks: [] },
  tg_status: { api: false, signed: false, waiting: "" },
  service_spent: {},
  cal_events: { events: [], bad: [] },
  gmail_page: { letters: [], next: "" },
  tools_state: { esbuild: false, tsgo: false, esbuildVersion: "", tsgoVersion: "" },
  codex_status: { installed: false, signed_in: false, said: "" },
  ledger_stats: { total: 0, tables: [] },
  engine_state: { installed: false, port: 0, backend: "", build: "", model: "" },
  site_embeddable: { ok: true, why: "the stand does not ask the site" },
  vault_read: { notes: [], journal: [], layout: {}, broken: [], read_at: "" },
  page_text: "",
  page_kind: null,
  page_state: null,
};

/** Desktop only; outside the desktop nothing is done and nothing answered. */
export const desktopOnly = new Set<CommandName>([
  "spent_append", "fault_note", "permit_answer", "update_install", "close_mark", "quit_ack", "quit_now",
  "claude_token_forget", "model_delete", "model_cancel", "autostart_set", "note_used", "trash_drop",
  "memory_ghost", "room_rename", "sync_task_done", "sync_leave", "sync_unshare", "sync_watch",
  "sync_ask_done", "sync_member_ok", "drop_trail", "secret_drop", "trello_done", "trello_save",
  "trello_label", "trello_archive", "trello_dates", "trello_attach", "capture_close", "capture_send_put",
  "browser_open", "browser_move", "browser_hide", "browser_close", "browser_to", "browser_go",
  "gmail_mark_read", "gmail_trash", "pings_open", "pings_place", "pings_wake", "pings_note", "pings_chime",
  "drag_start", "ghost_look", "ghost_at", "tear_log", "window_show", "tray_mode", "pages_root", "page_sites",
  "tools_install", "libs_install", "page_snap", "page_put_bytes", "note_drop", "journal_append", "tg_listen",
  "tg_stop", "tg_send", "handoff_allowed", "room_setup", "engine_remove", "engine_stop", "toasts_open",
  "toasts_place", "toasts_wake", "quota_note", "voice_cancel", "voice_warm", "codex_login", "google_merge",
  "google_disconnect", "nodes_write", "page_seed", "page_write", "page_rename", "page_trash", "page_tint",
  "ask", "stop", "tasks_apply", "chat_append", "ledger_add", "ledger_add_many", "ledger_edit", "ledger_drop",
  "voice_install", "voice_remove", "voice_hear", "meeting_write",
]);

/** The argument whose emptiness answers the neutral value at once, on the desktop too. */
export const noFolder: Table<string> = {
  turn_files: "dir", turn_diff: "dir", models_scan: "dir", trash_list: "vault", pages_helpers: "dir",
  page_versions: "dir", vault_migrate: "dir", projects_feed: "vault", meetings_list: "dir", dir_size: "path",
  trash_sweep: "vault", page_past: "dir", page_rescue: "dir", engine_sweep: "dir", ledger_put: "dir",
  reveal_path: "path", page_stale: "dir", vault_lift: "dir", open_path: "path", room_trash: "vault",
  project_trash: "vault", room_about: "dir", memory_migrate: "dir", memory_legacy: "dir", ledger_stats: "dir",
  engine_state: "dir", trash_drop: "vault", room_rename: "dir", page_snap: "dir", page_put_bytes: "dir",
  note_drop: "dir", room_setup: "dir", nodes_write: "dir", page_seed: "dir", page_write: "dir",
  page_rename: "dir",
};

const emptyList = (key: string) => (a: Record<string, unknown>) => !Array.isArray(a[key]) || a[key].length === 0;

/** Calls not sent at all: the neutral answer is given at once. */
export const callsNotSent: Table<(args: Record<string, unknown>) => boolean> = {
  files_find: emptyList("dirs"),
  file_facts: emptyList("paths"),
  tg_photos: emptyList("ids"),
  cal_events: emptyList("cals"),
  gmail_mark_read: emptyList("gids"),
  gmail_trash: emptyList("gids"),
  paths_exist: emptyList("paths"),
  wait_check: emptyList("conds"),
  sync_ask_done: emptyList("ids"),
  projects_feed: emptyList("at"),
  ledger_put: emptyList("rows"),
  ledger_add_many: emptyList("rows"),
  fault_note: (a) => typeof a.text !== "string" || a.text.trim() === "",
  turn_files: (a) => !a.dir || !a.turn,
  gmail_attachments: (a) => !a.gid,
};

export const webWritesText =
  "This is the web window: it shows the vault your PC syncs, and the turn itself still happens at home. Ask a department here and your PC will answer; everything else is edited on the PC.";
export const webNetworkText =
  "The web window reads the vault your PC syncs; the mail, the calendar and anything on the network are read by the PC itself. Open this page in Tarn at home to see them.";

export const webWriteRefused = new Set<CommandName>([
  "page_trash", "page_seed", "page_write", "page_carry", "page_rename", "ledger_add", "ledger_add_many",
  "ledger_edit", "ledger_drop",
]);

/** Meetings: refused in the web companion and on the desktop without a folder. */
export const meetingsText = "Meetings live in the installed Tarn.";

/** Refused outside the desktop, before anything is sent; the web companion's own refusals come first. */
export const refusals = {
  diag_bundle: "Diagnostics are written by the installed Tarn.",
  check_run: "Checks run in the installed Tarn.",
  codex_review: "Review works in the installed Tarn.",
  page_reveal: "Explorer opens in Tarn on the PC",
  claude_login: "Signing in works in the installed Tarn.",
  claude_token_setup: "Signing in works in the installed Tarn.",
  claude_install: "Installing works in the installed Tarn.",
  codex_install: "Installing works in the installed Tarn",
  claude_update: "Updating works in the installed Tarn.",
  guard_hash: "The privacy pin works in the installed Tarn.",
  model_download: "Downloading works in the installed Tarn.",
  trash_restore: "the trash lives in the installed Tarn",
  memory_backup: "Backups are made in the installed Tarn.",
  memory_write: "Memory is written in the installed Tarn.",
  memory_append: "Memory is written in the installed Tarn.",
  note_write: "Memory is written in the installed Tarn.",
  sync_share: "this works in the installed Tarn",
  sync_invite: "this works in the installed Tarn",
  sync_join: "this works in the installed Tarn",
  sync_revert: "this works in the installed Tarn",
  page_fetch: "this works in the installed Tarn",
  sync_device_code: "device codes are made by the installed Tarn",
  secret_put: "The key store works in the installed Tarn.",
  tg_write: "Telegram messages are sent only by the installed Tarn",
  tg_bind: "Telegram works in the installed Tarn.",
  service_call: "Services work in the installed Tarn.",
  service_grab: "Files are fetched in the installed Tarn.",
  trello_create: "Trello works in the installed Tarn.",
  capture_stash: "Capture works in the installed Tarn.",
  mail_body: "Mail works in the installed Tarn.",
  embed_url: "Embedding works in the installed Tarn",
  embed_claim: "Embedding works in the installed Tarn",
  codex_draw: "pictures are drawn on the PC",
  inbox_take: "files from the phone land on the PC",
  page_restore: "Bringing a page back works in the installed Tarn.",
  mcp_list: "The list comes from Claude Code in the installed Tarn",
  gmail_download: "Downloads work in the installed Tarn",
  google_connect: "Sign-in works in the installed Tarn",
  page_carry: "copying pages needs the desktop Tarn",
  page_take_file: "files are picked in the installed Tarn",
  ask_once: "The model is available in the installed Tarn.",
  capture_menu_install: "The Explorer menu exists in the installed Tarn.",
  engine_install: "The engine is installed in the installed Tarn.",
  engine_start: "The engine works in the installed Tarn.",
  thought_put: "The model works in the installed Tarn.",
  thought_make: "The local model works in the installed Tarn.",
  heic_attach: "HEIC is converted by Tarn on the PC",
} as const satisfies Table<string>;
