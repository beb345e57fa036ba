// The second game's register and constant uploads (rows 29 to 31) and redundant-state filters
// (rows 22 to 28).
#include "hooks/cvn2/d3d_state_hooks.h"

#include "generated/cvn2/generated_functions.h"
#include "hooks/cvn2/cvn2_hooks.h"
#include "hooks/register_upload_engine.h"

namespace cvn::cvn2 {

namespace {

// Constant here, so that the upload workers below fold it into their code.
constexpr hooks::RegisterUploadBuild kUploadBuild{
    .switches = &g_hook_switches.d3d,
    .device = {.write_pointer = 48, .limit = 52, .hand_on_threshold = 56, .fetch_constants = 1152},
    .packet_writer = sub_829D85D0,
    .hand_on = sub_829C3A20,
};

}  // namespace

const hooks::RegisterUploadBuild kRegisterUploadBuild = kUploadBuild;

namespace {

// Constant here too, so that the filters below fold its offsets into their code.
constexpr hooks::StateFilterBuild kFilterBuild{
    .switches = &g_hook_switches.d3d,
    .device =
        {
            .vertex_constant_mask = 0,
            .pixel_constant_mask = 8,
            .declaration_mask = 16,
            .declaration_bit = 0x80000,
            .texture_mask = 24,
            .constant_area = 1152,
            .stream_fetch_pair = 1912,
            .vertex_constants = 1920,
            .pixel_constants = 6016,
            .use_stamp = 10908,
            .vertex_shader_gate = 10942,
            .vertex_declaration = 11824,
            .stride_check = 11840,
            .stream_buffers = 12468,
            .stream_strides = 12536,
            .textures = 12552,
            .pixel_shader = 12700,
            .vertex_shader = 12704,
            .vertex_shader_header = 872,
            .pixel_shader_header = 40,
            .list_length = 16,
            .list_start = 20,
        },
};

}  // namespace

const hooks::StateFilterBuild kStateFilterBuild = kFilterBuild;

void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFromRegisters<hooks::upload_engine::kRegisters>(ctx, base, kUploadBuild,
                                                                             __imp__sub_829D8C18);
}
void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFromRegisters<hooks::upload_engine::kAluConstants>(ctx, base, kUploadBuild,
                                                                                __imp__sub_829D8FB0);
}
void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base) {
  hooks::upload_engine::UploadFetchConstantsInline(ctx, base, kUploadBuild, __imp__sub_829D8E58);
}

}  // namespace cvn::cvn2


PPC_FUNC(sub_829C1DB8) { cvn::hooks::SetVertexDeclarationHook(ctx, base, cvn::cvn2::kFilterBuild); }

PPC_FUNC(sub_829C1BE8) { cvn::hooks::SetVertexShaderHook(ctx, base, cvn::cvn2::kFilterBuild, __imp__sub_829C1BE8); }

PPC_FUNC(sub_829C1A28) { cvn::hooks::SetPixelShaderHook(ctx, base, cvn::cvn2::kFilterBuild, __imp__sub_829C1A28); }

PPC_FUNC(sub_829BE740) { cvn::hooks::SetStreamSourceHook(ctx, base, cvn::cvn2::kFilterBuild, __imp__sub_829BE740); }

PPC_FUNC(sub_829C6108) { cvn::hooks::SetTextureHook(ctx, base, cvn::cvn2::kFilterBuild, __imp__sub_829C6108); }

PPC_FUNC(sub_829C16E0) {
  cvn::hooks::SetShaderConstantsHook(ctx, base, cvn::cvn2::kFilterBuild, cvn::hooks::ShaderStage::kVertex,
                                     __imp__sub_829C16E0);
}

PPC_FUNC(sub_829C17B8) {
  cvn::hooks::SetShaderConstantsHook(ctx, base, cvn::cvn2::kFilterBuild, cvn::hooks::ShaderStage::kPixel,
                                     __imp__sub_829C17B8);
}

PPC_FUNC(sub_829D8C18) { cvn::cvn2::UploadDirtyRegisters(ctx, base); }

PPC_FUNC(sub_829D8FB0) { cvn::cvn2::UploadAluConstants(ctx, base); }

PPC_FUNC(sub_829D8E58) { cvn::cvn2::UploadFetchConstants(ctx, base); }
