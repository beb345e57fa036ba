// The session log's sinks: the filters in front of the kit's file sink (the minimal log while
// detailed logging is off, and the one that drops the kit's bare exit record), and finding,
// replacing and closing that file sink.
#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace cvn {

// ---- Filtering sinks ------------------------------------------------------------------------

// Whether a record passes the minimal log: warnings and above always, info records that start
// with one of the kept prefixes, nothing below info.
bool MinimalLogKeeps(spdlog::level::level_enum level, std::string_view text);
// The kit's own bare "Execution complete" record of the "core" category, which the clean-exit
// line replaces.
bool IsKitExitRecord(std::string_view logger_name, std::string_view text);

// Base of both filters: a sink in front of another one. Flushing, patterns and formatters go to
// the wrapped sink, which does the writing and takes its own lock. The filters lock nothing
// (their one state is an atomic): a lock of theirs would be held across the file's flush, and
// every thread logging through them would wait as long as the flush waits on the disk.
class ForwardingSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit ForwardingSink(std::shared_ptr<spdlog::sinks::sink> wrapped) : wrapped_(std::move(wrapped)) {}
  const std::shared_ptr<spdlog::sinks::sink>& wrapped() const { return wrapped_; }

 protected:
  void flush_() override { wrapped_->flush(); }
  void set_pattern_(const std::string& pattern) override { wrapped_->set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    wrapped_->set_formatter(std::move(formatter));
  }

  std::shared_ptr<spdlog::sinks::sink> wrapped_;
};

// Drops the kit's "Execution complete" record; passes everything else the wrapped sink admits,
// counting the errors among them.
class ExitMessageSink final : public ForwardingSink {
 public:
  using ForwardingSink::ForwardingSink;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
};

// Keeps only what MinimalLogKeeps admits while detailed logging is off, everything while it is
// on: the switch is read on every record, so the chain never changes while threads log.
class MinimalLogSink final : public ForwardingSink {
 public:
  using ForwardingSink::ForwardingSink;
  void KeepAll(bool keep_all) { keeps_all_.store(keep_all, std::memory_order_relaxed); }
  bool keeps_all() const { return keeps_all_.load(std::memory_order_relaxed); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;

 private:
  std::atomic<bool> keeps_all_{false};
};

// ---- The session's file sink ----------------------------------------------------------------

// The session log of this process: the `log_file` flag's text, else the file of the file sink
// found in the loggers; empty when there is neither.
std::filesystem::path CurrentLogFile();

// Puts MinimalLogSink and ExitMessageSink in front of the kit's file sink, once per file; the
// minimal filter keeps only its lines while `detailed_logging` is "false". Calling it again
// only passes the flag's value on to that filter, which then applies from the next record.
void ConfigureLogSinks();
// The kit's rotating file sink, found through the filter chains; null when no logger has one.
std::shared_ptr<spdlog::sinks::sink> FindSessionFileSink();
// Sends the file's records to the bare file sink again and lets the chain go.
void RestoreSessionFileSink();
// Stops writing to the file sink and closes its file; false when there is none.
bool CloseSessionFileSink();

// The `detailed_logging` flag reads "false": normal sessions keep only the minimal log, and a
// clean one none at all.
bool DetailedLoggingOff();

}  // namespace cvn
