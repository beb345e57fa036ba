/*
 * Out-of-line entry points to the inline upload engine, passing their arguments through unchanged.
 * The dirty-register and ALU-constant uploads are one template instantiated with different
 * compile-time tables, while fetch constants go through a routine of their own.
 */
#include "hooks/register_uploads.h"

#include "hooks/register_upload_engine.h"

namespace cvn::hooks {

void UploadDirtyRegisters(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                          rex::PPCFunc* generated) {
  upload_engine::UploadFromRegisters<upload_engine::kRegisters>(ctx, base, build, generated);
}

void UploadAluConstants(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                        rex::PPCFunc* generated) {
  upload_engine::UploadFromRegisters<upload_engine::kAluConstants>(ctx, base, build, generated);
}

void UploadFetchConstants(rex::PPCContext& ctx, uint8_t* base, const RegisterUploadBuild& build,
                          rex::PPCFunc* generated) {
  upload_engine::UploadFetchConstantsInline(ctx, base, build, generated);
}

}  // namespace cvn::hooks
