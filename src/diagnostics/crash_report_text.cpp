// The crash report's text: every line of it, formatted by hand into the record's fixed buffer
// (the signal handler calls it, so it allocates nothing).
#include "diagnostics/crash_report.h"

#include <algorithm>

namespace cvn {

namespace {

using ReportText = qlx::CrashText;

// Every field comes from the capture and no clock is read here, so all lines of one report carry
// the same moment and the same thread id, however long the writing takes.
void WriteReportLinePrefix(ReportText& out, const CrashCapture& c) {
  out.Char('[');
  out.Dec(c.year, 4);
  out.Char('-');
  out.Dec(c.month, 2);
  out.Char('-');
  out.Dec(c.day, 2);
  out.Char(' ');
  out.Dec(c.hour, 2);
  out.Char(':');
  out.Dec(c.minute, 2);
  out.Char(':');
  out.Dec(c.second, 2);
  out.Char('.');
  out.Dec(c.millisecond, 3);
  out.Str("] [error] [core] [t");
  out.Dec(c.thread_id);
  out.Str("] ");
}

// Writes one whole line: prefix, label, an optional value and the newline. Lines that need numbers
// are built piece by piece by their callers, which must add the newline themselves.
void WriteReportTextLine(ReportText& out, const CrashCapture& c, const char* a, const char* b = nullptr) {
  WriteReportLinePrefix(out, c);
  out.Str(a);
  out.Str(b);
  out.Char('\n');
}

// The empty check comes before the prefix, so a missing value leaves no trace in the report rather
// than a bare key.
void WriteReportContextLine(ReportText& out, const CrashCapture& c, const char* key, const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  WriteReportLinePrefix(out, c);
  out.Str("  ");
  out.Str(key);
  out.Char('=');
  out.Str(text);
  out.Char('\n');
}

void WriteRuleLine(ReportText& out, const CrashCapture& c) {
  WriteReportLinePrefix(out, c);
  out.Repeat('=', 60);
  out.Char('\n');
}

// Address and base are unsigned, so an address below the base would wrap to a huge number; it
// gives 0 instead. With base 0x140000000, address 0x140001234 gives 0x1234.
uint64_t OffsetInModule(uint64_t address, const ModuleInfo& module) {
  return address >= module.base ? address - module.base : 0;
}

// Goes from the general to the specific: code, address, flags and raw parameters are written for
// every crash, then the early returns below drop the lines that would have no meaning for this
// one.
void WriteExceptionLines(ReportText& out, const CrashCapture& c) {
  WriteReportLinePrefix(out, c);
  out.Str("Exception code: ");
  out.H8(c.exception_code);
  // A code without a known name yields null and is printed as the bare number.
  if (const char* name = ExceptionCodeName(c.exception_code)) {
    out.Str(" (");
    out.Str(name);
    out.Char(')');
  }
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Exception address: ");
  out.H16(c.exception_address);
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Exception flags: ");
  out.H8(c.exception_flags);
  out.Char('\n');
  // The clamp bounds the reads of the parameter array whatever count the capture holds, and the
  // printed count is the clamped one, so it agrees with the lines that follow.
  const uint32_t count = std::min(c.parameter_count, kMaxExceptionParameters);
  WriteReportLinePrefix(out, c);
  out.Str("Exception parameters: ");
  out.Dec(count);
  out.Char('\n');
  for (uint32_t i = 0; i < count; ++i) {
    WriteReportLinePrefix(out, c);
    out.Str("  parameter[");
    out.Dec(i);
    out.Str("]: ");
    out.H16(c.parameters[i]);
    out.Char('\n');
  }
  if (c.sent_by_process) {
    WriteReportLinePrefix(out, c);
    out.Str("Exception source: sent by process ");
    out.Dec(c.sender_process_id);
    out.Char('\n');
    return;  // nothing was accessed
  }
  // The parameters describe a memory access only for this code, and the count is tested before
  // parameters[0] is read as the kind of access.
  if (c.exception_code != kExceptionAccessViolation || count < 1) return;
  // These are the kinds Windows defines for an access violation. Parameters {1, 0x10} give "write"
  // and then the referenced address 0x10; any other kind ends the section without either line.
  const char* access = c.parameters[0] == 0 ? "read" : c.parameters[0] == 1 ? "write" : c.parameters[0] == 8 ? "execute" : nullptr;
  if (access == nullptr) return;
  WriteReportTextLine(out, c, "Memory access: ", access);
  if (count < 2) return;
  WriteReportLinePrefix(out, c);
  out.Str("Referenced address: ");
  out.H16(c.parameters[1]);
  out.Char('\n');
}

// The offset is taken from the exception address. Unlike the absolute address it stays the same
// when the module is loaded at another base, so it can be compared between runs.
void WriteModuleAndIdLines(ReportText& out, const CrashCapture& c) {
  WriteReportLinePrefix(out, c);
  out.Str("Faulting module: ");
  if (c.module.found) {
    out.Str(c.module.name);
    out.Str(" (base ");
    out.H16(c.module.base);
    out.Str(", offset ");
    out.H16(OffsetInModule(c.exception_address, c.module));
    out.Char(')');
  } else {
    out.Str("unknown");
  }
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Thread ID: ");
  out.Dec(c.thread_id);
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Process ID: ");
  out.Dec(c.process_id);
  out.Char('\n');
}

// The guest function and the guest thread are checked separately: either can be reported without
// the other.
void WriteGuestLines(ReportText& out, const CrashCapture& c) {
  if (c.guest_function.valid) {
    WriteReportTextLine(out, c, "Guest function: ", c.guest_function.name);
    WriteReportLinePrefix(out, c);
    out.Str("Guest address: ");
    out.H8(c.guest_function.guest_address);
    out.Char('\n');
  }
  const GuestThreadInfo& g = c.guest_thread;
  if (!g.valid) return;
  WriteReportLinePrefix(out, c);
  out.Str("Guest thread: ");
  out.H8(g.thread_id);
  out.Char('\n');
  WriteReportLinePrefix(out, c);
  out.Str("Guest registers: lr=");
  out.H8(g.lr);
  out.Str(" r1=");
  out.H8(g.r1);
  // The array starts at r3, so index 0 is printed as r3 and index 9 as r12.
  for (int i = 0; i < 10; ++i) {
    out.Str(" r");
    out.Dec(uint64_t(i + 3));
    out.Char('=');
    out.H8(g.r3_to_r12[i]);
  }
  out.Char('\n');
  // The data address is an offset into guest memory and means something only when the fault fell
  // there.
  if (!g.fault_in_guest) return;
  WriteReportLinePrefix(out, c);
  out.Str("Guest data address: ");
  out.H8(g.fault_offset);
  out.Str(g.fault_physical ? " (physical)" : " (virtual)");
  out.Char('\n');
}

// An invalid context drops the three pointer lines only; the stack trace depends on the frame
// count alone.
void WritePointerAndStackLines(ReportText& out, const CrashCapture& c) {
  if (c.context_valid) {
    const char* labels[] = {"Instruction pointer: ", "Stack pointer: ", "Frame pointer: "};
    // Paired with the labels by index, so both arrays must keep the same order.
    const uint64_t values[] = {c.instruction_pointer, c.stack_pointer, c.frame_pointer};
    for (int i = 0; i < 3; ++i) {
      WriteReportLinePrefix(out, c);
      out.Str(labels[i]);
      out.H16(values[i]);
      out.Char('\n');
    }
  }
  // Clamped before the zero test and the loop, so a count above the limit cannot lead past the
  // last stored frame.
  const uint32_t frames = std::min(c.frame_count, kMaxCrashFrames);
  if (frames == 0) {
    WriteReportTextLine(out, c, "Stack trace: unavailable");
    return;
  }
  WriteReportLinePrefix(out, c);
  out.Str("Stack trace: ");
  out.Dec(frames);
  out.Str(" frames\n");
  for (uint32_t i = 0; i < frames; ++i) {
    const CrashFrame& frame = c.frames[i];
    WriteReportLinePrefix(out, c);
    out.Str("  #");
    out.Dec(i, 2);
    out.Char(' ');
    out.H16(frame.address);
    out.Char(' ');
    if (frame.module.found) {
      out.Str(frame.module.name);
      out.Str(" + ");
      out.H16(OffsetInModule(frame.address, frame.module));
    } else {
      out.Str("[unknown module]");
    }
    out.Char('\n');
  }
}

// The caller's text follows the number directly and so must begin with a space. A count of zero
// writes nothing.
void WriteLogLossLine(ReportText& out, const CrashCapture& c, uint64_t count, const char* what) {
  if (count == 0) return;
  WriteReportLinePrefix(out, c);
  out.Dec(count);
  out.Str(what);
  out.Char('\n');
}

// The heading is written only if at least one of the four entries has text; each empty one is then
// skipped on its own.
void WriteRuntimeStateLines(ReportText& out, const CrashCapture& c) {
  if (c.gpu[0] == '\0' && c.display[0] == '\0' && c.timing[0] == '\0' && c.renderer[0] == '\0') return;
  WriteReportTextLine(out, c, "Last runtime state:");
  WriteReportContextLine(out, c, "gpu", c.gpu);
  WriteReportContextLine(out, c, "display", c.display);
  WriteReportContextLine(out, c, "timing", c.timing);
  WriteReportContextLine(out, c, "renderer", c.renderer);
}

}  // namespace

// The capture and the version text must be filled in before this runs, since it only formats what
// they hold. Returns the size the text writer reports.
size_t WriteCrashReport(CrashReport& record) {
  const CrashCapture& c = record.capture;
  // The buffer lies inside the capture that is being read, so no line may take its input from the
  // text field. The sizeof is right only while that field is an array, not a pointer.
  ReportText out(record.capture.text, sizeof(record.capture.text));
  WriteRuleLine(out, c);
  WriteReportTextLine(out, c, "CRASH REPORT");
  WriteRuleLine(out, c);
  WriteReportTextLine(out, c, "Windows unhandled exception");
  if (c.product != nullptr) WriteReportTextLine(out, c, "Product: ", c.product);
  WriteReportTextLine(out, c, "Version: ", record.version_text);
  if (c.configuration != nullptr) {
    WriteReportLinePrefix(out, c);
    out.Str("Build: ");
    out.Str(c.configuration);
    out.Char(' ');
    out.Str(c.architecture);
    out.Char('\n');
  }
  WriteReportLinePrefix(out, c);
  out.Str("Uptime: ");
  // Hours are not wrapped at a day, while minutes and seconds are taken modulo 60: 7384000 ms
  // gives 2, 3 and 4, and 90000000 ms gives 25 hours.
  out.Dec(c.uptime_ms / 3600000u, 2);
  out.Char(':');
  out.Dec(c.uptime_ms / 60000u % 60u, 2);
  out.Char(':');
  out.Dec(c.uptime_ms / 1000u % 60u, 2);
  out.Char('\n');
  WriteLogLossLine(out, c, c.log_records_dropped, " log record(s) dropped: the log file could not keep up");
  WriteLogLossLine(out, c, c.log_records_lost, " log record(s) lost: the log file had not taken them when the crash came");
  WriteExceptionLines(out, c);
  WriteModuleAndIdLines(out, c);
  WriteGuestLines(out, c);
  WritePointerAndStackLines(out, c);
  WriteRuntimeStateLines(out, c);
  WriteRuleLine(out, c);
  return out.size();
}

// Formats the process-wide record; the overload above lets a caller pass its own.
size_t WriteCrashReport() { return WriteCrashReport(crash_report); }

}  // namespace cvn
