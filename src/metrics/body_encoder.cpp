#include "metrics/body_encoder.h"

#include <malloc.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "metrics/encoding_memo.h"
#include "metrics/proto_format.h"
#include "metrics/text_format.h"

namespace tallisk::metrics {
namespace {

Status EncodeFamily(const Gathered& g, const Family& f, Format format, std::string& out) {
  switch (format) {
    case Format::kText:
      AppendTextFamily(g, f, out);
      return {};
    case Format::kProtoDelimited:
      return AppendDelimitedFamily(g, f, out);
    case Format::kProtoText:
      return AppendProtoTextFamily(g, f, false, out);
    case Format::kProtoCompactText:
      return AppendProtoTextFamily(g, f, true, out);
  }
  return Fail("unknown exposition format");
}

// The encoding of a reused family (one with Family::encodings), made once per format. Two bodies
// that miss it at once both encode it; the first to store it wins, and both use that one.
Result<std::shared_ptr<const std::string>> Memoised(const Gathered& g, const Family& f,
                                                    Format format) {
  EncodingMemo& memo = *f.encodings;
  const auto index = static_cast<std::size_t>(format);
  std::shared_ptr<const std::string>& slot = memo.slots.at(index);
  {
    std::lock_guard lock(memo.mutex);
    memo.plain_used.at(index) = true;
    if (slot) return slot;
  }
  auto made = std::make_shared<std::string>();
  if (Status ok = EncodeFamily(g, f, format, *made); !ok) return std::unexpected(ok.error());
  made->shrink_to_fit();  // encoders reserve for the worst case; this copy is kept
  std::lock_guard lock(memo.mutex);
  memo.plain_used.at(index) = true;  // a gzip body may have cleared it meanwhile
  if (!slot) slot = std::move(made);
  return slot;
}

// The compressed form of a reused family's encoding, made once per format like the encoding, from
// the plain one when that is kept and otherwise from the samples, without keeping the plain one: a
// crowd asking for gzip (as Prometheus does) never reads it, and with per-job families it is tens
// of megabytes.
Result<std::shared_ptr<const DeflatedPiece>> MemoisedDeflated(const Gathered& g, const Family& f,
                                                              Format format) {
  EncodingMemo& memo = *f.encodings;
  const auto index = static_cast<std::size_t>(format);
  std::shared_ptr<const DeflatedPiece>& slot = memo.deflated.at(index);
  std::shared_ptr<const std::string> kept;
  {
    std::lock_guard lock(memo.mutex);
    if (slot) return slot;
    kept = memo.slots.at(index);
  }
  std::string text;
  if (!kept) {
    if (Status ok = EncodeFamily(g, f, format, text); !ok) return std::unexpected(ok.error());
  }
  // The pieces of a pieced collector are the per-job families: tens of megabytes compressed again
  // after every refresh, while the scrape waits.
  Result<DeflatedPiece> made = GzipWriter::DeflateAlone(
      kept ? *kept : text, f.part == Part::kRest ? kFastLevel : kDefaultLevel);
  if (!made) return std::unexpected(made.error());
  auto shared = std::make_shared<const DeflatedPiece>(std::move(*made));
  std::lock_guard lock(memo.mutex);
  if (!slot) slot = std::move(shared);
  return slot;
}

// MemoisedDeflated for a gzip body, which also lets the plain encoding go when no plain body used
// it since the gzip body before (EncodingMemo), adding its size to `released`.
Result<std::shared_ptr<const DeflatedPiece>> DeflatedForBody(const Gathered& g, const Family& f,
                                                             Format format, std::size_t& released) {
  Result<std::shared_ptr<const DeflatedPiece>> piece = MemoisedDeflated(g, f, format);
  if (!piece) return piece;
  EncodingMemo& memo = *f.encodings;
  const auto index = static_cast<std::size_t>(format);
  std::shared_ptr<const std::string> unused;  // freed after the lock is let go
  std::lock_guard lock(memo.mutex);
  if (!memo.plain_used.at(index)) unused = std::move(memo.slots.at(index));
  memo.plain_used.at(index) = false;
  if (unused) released += unused->size();
  return piece;
}

// Plain encodings let go of by one body, beyond which their pages are handed back at once.
constexpr std::size_t kTrimBytes = std::size_t{1} << 20;

// Below this many samples to encode a helper thread costs more than it saves.
constexpr std::size_t kHelperSamples = 4096;

// Makes the missing encodings of the reused families on two threads, this one and a helper that
// ends before this returns: after a refresh every changed piece is encoded (and compressed) again
// while the scrape waits. Errors are left for the body's own pass to meet and report.
void EncodeMissing(const Gathered& g, Format format, bool gzip) {
  const auto index = static_cast<std::size_t>(format);
  std::vector<const Family*> missing;
  std::size_t samples = 0;
  for (const Family& f : g.families) {
    if (!f.encodings) continue;
    std::lock_guard lock(f.encodings->mutex);
    if (gzip ? f.encodings->deflated.at(index) == nullptr
             : f.encodings->slots.at(index) == nullptr) {
      missing.push_back(&f);
      samples += f.samples.size();
    }
  }
  if (missing.size() < 2 || samples < kHelperSamples) return;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < missing.size(); i = next++) {
      if (gzip) {
        (void)MemoisedDeflated(g, *missing[i], format);
      } else {
        (void)Memoised(g, *missing[i], format);
      }
    }
  };
  std::thread helper;
  try {
    helper = std::thread(work);
  } catch (const std::system_error&) {
    // No thread to be had: this one does it all.
  }
  work();
  if (helper.joinable()) helper.join();
}

}  // namespace

std::size_t EncodedBody::Size() const {
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece->size();
  return size;
}

std::string EncodedBody::Joined() const {
  std::string joined;
  joined.reserve(Size());
  for (const auto& piece : pieces) joined += *piece;
  return joined;
}

EncodedBody EncodeBody(const std::shared_ptr<const Gathered>& gathered, Format format,
                       std::optional<GzipWriter> gzip) {
  EncodeMissing(*gathered, format, gzip.has_value());
  EncodedBody body;
  auto own = std::make_shared<std::string>();
  auto flush = [&] {
    if (own->empty()) return;
    own->shrink_to_fit();
    body.pieces.push_back(std::move(own));
    own = std::make_shared<std::string>();
  };
  // Reused encodings, plain or compressed, are pieces of their own, shared with other bodies.
  auto share = [&](std::shared_ptr<const std::string> piece) {
    flush();
    if (!piece->empty()) body.pieces.push_back(std::move(piece));
  };
  std::string plain;  // one family before compression
  std::size_t released = 0;
  auto encode = [&](const Family& family) -> Status {
    if (family.encodings && gzip) {
      Result<std::shared_ptr<const DeflatedPiece>> memo =
          DeflatedForBody(*gathered, family, format, released);
      if (!memo) return std::unexpected(memo.error());
      if (Status ok = gzip->Splice(**memo, *own); !ok) return ok;
      share(std::shared_ptr<const std::string>(*memo, &(*memo)->bytes));
      return {};
    }
    if (family.encodings) {
      Result<std::shared_ptr<const std::string>> memo = Memoised(*gathered, family, format);
      if (!memo) return std::unexpected(memo.error());
      share(std::move(*memo));
      return {};
    }
    if (!gzip) return EncodeFamily(*gathered, family, format, *own);
    plain.clear();
    if (Status ok = EncodeFamily(*gathered, family, format, plain); !ok) return ok;
    return gzip->Write(plain, *own);
  };
  bool whole = true;
  for (const Family& family : gathered->families) {
    if (!encode(family)) {
      whole = false;  // the first encoding error ends the body where it is
      break;
    }
  }
  if (gzip && whole) (void)gzip->Finish(*own);  // a failure leaves the body truncated, as intended
  flush();
  // The per-job text is tens of megabytes in pieces below the mmap threshold: freed, it would stay
  // resident in the arenas, between the compressed pieces made after it, until the next refresh
  // trims them. glibc-wide, like that trim.
  if (released >= kTrimBytes) malloc_trim(0);
  return body;
}

}  // namespace tallisk::metrics
