/*
 * Puts two filters in front of the kit's file sink and can find that sink again behind them. A
 * record first meets MinimalLogSink, which holds back what minimal logging does not keep, then
 * ExitMessageSink, which drops one exit record and counts errors, and then the file.
 * ConfigureLogSinks builds the chain and on later calls for the same file only switches its first
 * filter; RestoreSessionFileSink takes the chain out. The detailed_logging flag registered here
 * supplies the setting, which takes effect on the chain when ConfigureLogSinks runs.
 */
#include "diagnostics/session_log_sinks.h"

#include <array>
#include <atomic>
#include <mutex>

#include "core/setting_keys.h"
#include "diagnostics/session_log.h"
#include "rex/cvar.h"
#include "rex/kit_flags.h"
#include "rex/log_file_sink.h"
#include "rex/logging.h"

namespace cvn {

namespace {

namespace fs = std::filesystem;
using SinkPtr = std::shared_ptr<spdlog::sinks::sink>;
using FileSink = rex::LogFileSink;  // the kit's queued sink in front of its rotating file

constexpr std::array<std::string_view, 7> kSessionCategories = {"core", "cpu", "apu", "gpu", "krnl", "sys", "fs"};

// Info records that minimal logging keeps: the lines a support request needs.
constexpr std::array<std::string_view, 29> kMinimalLogPrefixes = {
    "Corvane port ",
    "Build:",
    "Program:",
    "Selected game:",
    "Game paths:",
    "Launcher Display:",
    "Launcher Graphics:",
    "Runtime ",
    "User data:",
    "Player settings:",
    "Game files:",
    "Graphics card:",
    "Upscaling:",
    "Aspect ratio:",
    "HD text:",
    "Dynamic page streaming:",
    "Guest back buffer:",
    "DXGI adapter:",
    "Vulkan device:",
    "Vulkan instance API version",
    "SDL video driver:",
    "Windows crash reporting enabled for current log.",
    "Execution complete: clean exit",
    "Window closing",
    "Title terminated",
    "Launcher closed",
    "Launcher handoff:",
    "Started the game's own program",
    "Restarted in a new window",
};

// ---- detailed_logging --------------------------------------------------------------------

std::atomic<bool> detailed_logging_value{keys::kDetailedLogging.default_value};

rex::cvar::FlagEntry DetailedLoggingEntry() {
  rex::cvar::FlagEntry entry;
  entry.name = std::string(keys::kDetailedLogging);
  entry.kind = rex::cvar::kKindBool;
  entry.category = "Corvane";
  entry.help = "Keep logs for normal sessions (crash logs are always preserved)";
  entry.parse = [](std::string_view text) {
    // Nothing is rejected here: a text other than these three spellings stores false.
    detailed_logging_value.store(text == "1" || text == "yes" || text == "true");
    return true;
  };
  // DetailedLoggingOff compares the flag's text with "false", so this spelling must stay as it is.
  entry.text = [] { return std::string(detailed_logging_value.load() ? "true" : "false"); };
  entry.reset = [] { detailed_logging_value.store(keys::kDetailedLogging.default_value); };
  entry.default_text = qlx::DefaultText(keys::kDetailedLogging);
  entry.allowed = {"true", "false"};
  entry.lifecycle = rex::cvar::Lifecycle::kLive;
  return entry;
}

// Registers the flag during static initialisation. It stands below detailed_logging_value because
// objects in one source file are initialised from top to bottom.
rex::cvar::FlagRegistrar detailed_logging_flag(DetailedLoggingEntry());

// ---- Filter chains -----------------------------------------------------------------------

// The last MinimalLogSink made; dropped whenever the chain is rebuilt or restored.
std::mutex filter_holder_mutex;
// Gives later calls a typed pointer to the chain's first filter, whose KeepAll a plain sink
// pointer does not offer.
std::shared_ptr<MinimalLogSink> filter_holder;

void ReleaseFilterHolder() {
  std::lock_guard lock(filter_holder_mutex);
  filter_holder.reset();
}

void HoldFilter(std::shared_ptr<MinimalLogSink> sink) {
  std::lock_guard lock(filter_holder_mutex);
  filter_holder = std::move(sink);
}

// The sink at the end of a chain of our own filters.
SinkPtr EndOfChain(SinkPtr sink) {
  // Stops at the first sink that is not a ForwardingSink: from the minimal filter it passes the
  // exit filter and ends at the file. An unfiltered sink is returned as it is, and null stays
  // null.
  while (sink) {
    auto* forwarding = dynamic_cast<ForwardingSink*>(sink.get());
    if (forwarding == nullptr) break;
    sink = forwarding->wrapped();
  }
  return sink;
}

// The file sink at the end of the chain the kit sends the file's records to.
std::shared_ptr<FileSink> FindFileSink() { return std::dynamic_pointer_cast<FileSink>(EndOfChain(rex::GetFileSinkFront())); }

// The chain made for `file` earlier, when it still takes the file's records.
std::shared_ptr<MinimalLogSink> ChainInUseFor(const SinkPtr& file) {
  std::lock_guard lock(filter_holder_mutex);
  // The held chain is reused only if it ends at this very file and the kit still sends records to
  // it. After a change of file or of the front sink, the caller builds a new one.
  if (!filter_holder || EndOfChain(filter_holder) != file || rex::GetFileSinkFront() != filter_holder) return nullptr;
  return filter_holder;
}

}  // namespace

bool DetailedLoggingOff() { return rex::cvar::GetFlagByName(keys::kDetailedLogging) == "false"; }

// ---- Filtering sinks ------------------------------------------------------------------------

bool MinimalLogKeeps(spdlog::level::level_enum level, std::string_view text) {
  // Warnings and everything above them stay whatever their text. Debug and trace records go even
  // when they begin with a listed prefix.
  if (level >= spdlog::level::warn) return true;
  if (level != spdlog::level::info) return false;
  for (std::string_view prefix : kMinimalLogPrefixes) {
    if (text.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Matches the whole text, so "Execution complete: clean exit", which is on the minimal list, is a
// different record and passes.
bool IsKitExitRecord(std::string_view logger_name, std::string_view text) {
  return logger_name == "core" && text == "Execution complete";
}

void ExitMessageSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (IsKitExitRecord(std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                      std::string_view(msg.payload.data(), msg.payload.size()))) {
    return;
  }
  // Counted before the file's level is asked, so an error that arrives here counts even if the
  // file does not take it. SessionEndedCleanly then reports false and the log is kept.
  if (msg.level >= spdlog::level::err) NoteSessionError();
  // spdlog leaves the level test to whoever calls a sink's log(), so it is made here for the
  // wrapped sink.
  if (wrapped_->should_log(msg.level)) wrapped_->log(msg);
}

void MinimalLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Relaxed order is enough because the switch guards no other data; a record logged during a
  // change may go either way. Errors pass in both settings, so the exit filter behind still counts
  // them.
  if (keeps_all_.load(std::memory_order_relaxed) ||
      MinimalLogKeeps(msg.level, std::string_view(msg.payload.data(), msg.payload.size()))) {
    wrapped_->log(msg);
  }
}

// ---- The session's file sink ----------------------------------------------------------------

fs::path CurrentLogFile() {
  // A configured log file wins over the name that the sink reports; without either the path is
  // empty, which callers take as no current log.
  const std::string configured = rex::cvar::GetFlagByName(keys::kLogFile);
  if (!configured.empty()) return fs::path(configured);
  if (auto file = FindFileSink()) return fs::path(file->filename());
  return {};
}

std::shared_ptr<spdlog::sinks::sink> FindSessionFileSink() { return FindFileSink(); }

// The chain is made once per file and stays while threads log through it; switching detailed
// logging only tells its first filter whether to keep everything.
void ConfigureLogSinks() {
  for (std::string_view category : kSessionCategories) rex::RegisterLogCategory(category);
  const std::shared_ptr<FileSink> file = FindFileSink();
  const bool detailed = !DetailedLoggingOff();
  if (!file) {
    // Without this the holder would keep a chain alive for a file that is no longer in use.
    ReleaseFilterHolder();
    return;
  }
  if (const auto chain = ChainInUseFor(file)) {
    chain->KeepAll(detailed);
    return;
  }
  // Built from the file outwards, since each filter takes the sink behind it.
  SinkPtr exit = std::make_shared<ExitMessageSink>(file);
  // A new spdlog sink accepts every level, so both filters copy the file's level to let through no
  // more than the file did alone.
  exit->set_level(file->level());
  auto minimal = std::make_shared<MinimalLogSink>(exit);
  minimal->set_level(file->level());
  // Set before the chain goes live, so the first record through it already meets the right
  // setting.
  minimal->KeepAll(detailed);
  HoldFilter(minimal);
  rex::SetFileSinkFront(file, minimal);
}

void RestoreSessionFileSink() {
  if (const auto file = FindFileSink()) rex::SetFileSinkFront(file, nullptr);
  ReleaseFilterHolder();
}

// Unlike RestoreSessionFileSink, this does not take the filters out. DiscardSessionLogOnClose gets
// the log's path before calling it, as CurrentLogFile may have to ask the sink for the name.
bool CloseSessionFileSink() {
  if (!FindSessionFileSink()) return false;
  return rex::CloseLogFile();
}

}  // namespace cvn
