#pragma once
// natterby-sysop's runs without a terminal: --watch (the alerts), --events (JSON lines),
// --test-alert NAME, --seen; and the missed pages that --list prints first.

#include <cstdio>
#include <string>

#include "sysop/sysop_app.h"

namespace sysop {

// The watcher, until a signal ends it; the exit code (1 when the alerts file is refused).
int run_watch(const SysopOptions& options);
// The events as JSON lines on out, until a signal ends it.
int run_events(const SysopOptions& options, FILE* out);
int run_test_alert(const SysopOptions& options, const std::string& name, FILE* out, FILE* err);
// Marks the missed pages seen.
int mark_seen(const SysopOptions& options, FILE* err);
// The missed pages, one line each: "missed", node, user, start (local, YYYY-MM-DD HH:MM),
// outcome, reason; tab-separated.
std::string missed_list_text(const std::string& state_folder);

// UTF-8 text as the overview's code page 437 shows it ('?' for what it has no glyph for).
std::string cp437_of(const std::string& utf8);
// The availability as the overview's top bar says it: "Available", "Away (outside hours)".
std::string availability_note(const std::string& path);

// The missed pages' lines for the overview's top ("Missed: 21:04 node 3 Ann Lee ran out: Hi").
std::vector<std::string> missed_notes(const std::string& state_folder);

}  // namespace sysop
