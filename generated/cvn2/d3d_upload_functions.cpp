// Reference models of the second game's register and constant uploads (the shared model with
// this game's device record), and stand-ins of the two guest routines the uploads call.
#include <mutex>

#include "generated_functions.h"
#include "../common/d3d_upload_model.h"

namespace {

using cvn::generated::upload_model::Low32;
using cvn::generated::upload_model::ReferenceUpload;
using cvn::generated::upload_model::Upload;

const cvn::generated::upload_model::UploadModel kUploadModel{
    .write_pointer = 48,
    .limit = 52,
    .end_threshold = 56,
    .fetch_constants = 1152,
    .fetch_start_adds_low_bits = false,
    .packet_writer = sub_829D85D0,
    .hand_on = sub_829C3A20,
};

std::mutex g_d3d_log_mutex;
std::vector<cvn::generated::PacketWriterCall> g_packet_writer_calls;
uint32_t g_hand_on_calls = 0;

}  // namespace

namespace cvn::generated {

std::vector<PacketWriterCall> PacketWriterCalls() {
  std::lock_guard lock(g_d3d_log_mutex);
  return g_packet_writer_calls;
}

uint32_t HandOnCalls() {
  std::lock_guard lock(g_d3d_log_mutex);
  return g_hand_on_calls;
}

void ClearD3dCallLog() {
  std::lock_guard lock(g_d3d_log_mutex);
  g_packet_writer_calls.clear();
  g_hand_on_calls = 0;
}

}  // namespace cvn::generated

PPC_FUNC_IMPL(__imp__sub_829D8C18) { ReferenceUpload(ctx, base, kUploadModel, Upload::kRegisters); }
PPC_FUNC_IMPL(__imp__sub_829D8FB0) { ReferenceUpload(ctx, base, kUploadModel, Upload::kAluConstants); }
PPC_FUNC_IMPL(__imp__sub_829D8E58) { ReferenceUpload(ctx, base, kUploadModel, Upload::kFetchConstants); }

// The packet writer: r3 device, r4 write pointer, r5 register, r6 source - 4, r7 words,
// r8 words per unit; returns the new write pointer in r3 and leaves r4 to r8 used.
PPC_FUNC(sub_829D85D0) {
  const cvn::generated::PacketWriterCall call{Low32(ctx.r3), Low32(ctx.r4), Low32(ctx.r5),
                                              Low32(ctx.r6), Low32(ctx.r7), Low32(ctx.r8)};
  {
    std::lock_guard lock(g_d3d_log_mutex);
    if (g_packet_writer_calls.size() >= 4096) g_packet_writer_calls.clear();
    g_packet_writer_calls.push_back(call);
  }
  cvn::generated::upload_model::WriteRunAsOnePacket(ctx, base, cvn::generated::kClobberedRegister);
}

// The hand-on: r3 device; returns the new write pointer in r3.
PPC_FUNC(sub_829C3A20) {
  {
    std::lock_guard lock(g_d3d_log_mutex);
    ++g_hand_on_calls;
  }
  ctx.r3 = rex::LoadBE32(base, Low32(ctx.r3) + 48) + cvn::generated::kHandOnSkip;
}
