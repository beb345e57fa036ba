#pragma once

// Test sink that keeps every record it receives, for assertions on log output.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rex/logging.h"

namespace rex::testing {

struct CapturedRecord {
  spdlog::level::level_enum level = spdlog::level::info;
  std::string logger;
  std::string text;
  std::string file;
  int line = 0;
  std::string function;

  // Whether the record names where it was made in `path` ("src/hooks/frame_pacing",
  // "src/launcher"): a line (spdlog reads line 0 as no place) in a file whose path holds the
  // path's parts in a row, the last a folder or the file's name (whole or before its extension).
  bool ComesFrom(std::string_view path) const {
    if (line <= 0 || path.empty()) return false;
    const std::string full = "/" + file;
    const std::string wanted = "/" + std::string(path);
    for (std::size_t at = full.find(wanted); at != std::string::npos; at = full.find(wanted, at + 1)) {
      const std::size_t end = at + wanted.size();
      if (end == full.size() || full[end] == '/' || full[end] == '.') return true;
    }
    return false;
  }
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // A copy of the records received so far.
  std::vector<CapturedRecord> records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

  // Whether a record's text contains `needle`.
  bool contains(std::string_view needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [&](const CapturedRecord& record) {
      return record.text.find(needle) != std::string::npos;
    });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    CapturedRecord record;
    record.level = msg.level;
    record.logger.assign(msg.logger_name.data(), msg.logger_name.size());
    record.text.assign(msg.payload.data(), msg.payload.size());
    if (msg.source.filename != nullptr) record.file = msg.source.filename;
    record.line = msg.source.line;
    if (msg.source.funcname != nullptr) record.function = msg.source.funcname;
    records_.push_back(std::move(record));
  }

  void flush_() override {}

 private:
  std::vector<CapturedRecord> records_;
};

// Attaches a capture sink to category loggers for its lifetime: one category, or all of them
// (those registered at attachment). Detaching removes exactly this sink again.
class ScopedCapture {
 public:
  explicit ScopedCapture(std::string_view category = {}) : sink_(std::make_shared<CaptureSink>()) {
    if (category.empty()) {
      for (const auto& name : rex::GetAllCategories()) Attach(name);
    } else {
      Attach(category);
    }
  }
  ~ScopedCapture() { Detach(); }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  CaptureSink& sink() { return *sink_; }
  std::vector<CapturedRecord> records() { return sink_->records(); }
  bool contains(std::string_view needle) { return sink_->contains(needle); }

  void Detach() {
    for (const std::string& category : attached_) rex::RemoveLogSink(category, sink_);
    attached_.clear();
  }

 private:
  // Through the kit, so that attaching while other threads log is safe.
  void Attach(std::string_view category) {
    if (rex::GetLoggerRaw(category) == nullptr) return;
    rex::AddLogSink(category, sink_);
    attached_.emplace_back(category);
  }

  std::shared_ptr<CaptureSink> sink_;
  std::vector<std::string> attached_;
};

}  // namespace rex::testing
