/*
 * Answers the two paths that hand out card files, the photo as an image and the full set as JSON.
 * Each handler first runs the shared checks, then starts one card read and returns with the wait
 * in ctx.pending. The reply is written later, when the callback given to awaitCard receives the
 * result of the read. That callback holds the Service by reference, so the Service must outlive
 * the pending request.
 */
#include "endpoints/eid_file_endpoints.h"

#include <utility>

#include "base/base64.h"
#include "base/json_writer.h"
#include "card/eid_decode.h"
#include "endpoints/card_pending.h"
#include "endpoints/eid_endpoint.h"
#include "endpoints/guards.h"
#include "endpoints/paired_get.h"
#include "endpoints/service.h"

namespace ordivex {

namespace {

void answerPhoto(RequestContext& ctx, Response& res, const Service& service,
                 CardResult<EidFiles>& files) {
  if (!files) return writeCardFailure(ctx, res, files.error(), service.settings);
  std::string& photo = (*files)[EidFile::photo];
  if (photo.empty()) {
    return writeCardFailure(ctx, res, {CardFailureKind::readFailed, "empty photo"},
                            service.settings);
  }
  // The image does not go through writeJSON, which sets these headers for the JSON replies, so
  // they are set here.
  setCORS(res, requestOrigin(ctx.request), service.settings);
  res.set(http::field::content_type, "image/jpeg");
  res.result(200);
  // Moves the bytes out of the read's result instead of copying them; files no longer holds the
  // photo afterwards.
  res.body() = std::move(photo);
}

void answerSigned(RequestContext& ctx, Response& res, const Service& service,
                  CardResult<EidFiles>& files) {
  if (!files) return writeCardFailure(ctx, res, files.error(), service.settings);
  const EidFiles& f = *files;
  static constexpr std::pair<const char*, EidFile> kNames[] = {
      {"identity", EidFile::identity},
      {"identitySignature", EidFile::identitySignature},
      {"address", EidFile::address},
      {"addressSignature", EidFile::addressSignature},
      {"photo", EidFile::photo},
      {"nationalRegisterCertificate", EidFile::nationalRegisterCertificate},
  };
  JsonWriter w;
  std::size_t size = 512;
  // An upper bound of each file's base64 length: 14 bytes give 14 / 3 * 4 + 4 = 20, exactly what
  // is needed, and 3 bytes give 8 where 4 would do.
  for (const auto& file : f.content) size += file.size() / 3 * 4 + 4;
  w.reserve(size);
  w.beginObject().key("eid");
  // Decoded from the same bytes that are sent under "files", so the record and the files cannot
  // come from different reads.
  writeEidJson(w, buildEid(parseTLV(f[EidFile::identity]), parseTLV(f[EidFile::address])));
  w.key("files").beginObject();
  for (const auto& [name, file] : kNames) w.member(name, base64Encode(f[file]));
  w.endObject().endObject();
  writeJSON(res, requestOrigin(ctx.request), 200, w.str(), service.settings);
}

}  // namespace

void handleEidPhoto(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  ctx.pending =
      awaitCard<EidFiles>(service.cardFiles({EidFile::photo}, kEidDeadline),
                          [&service](RequestContext& c, Response& r, CardResult<EidFiles>& files) {
                            answerPhoto(c, r, service, files);
                          });
}

void handleEidSigned(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  ctx.pending =
      awaitCard<EidFiles>(service.cardFiles(EidFileSet::all(), kEidDeadline),
                          [&service](RequestContext& c, Response& r, CardResult<EidFiles>& files) {
                            answerSigned(c, r, service, files);
                          });
}

}  // namespace ordivex
