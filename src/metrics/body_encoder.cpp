#include "metrics/body_encoder.h"

#include <functional>

#include "metrics/proto_format.h"
#include "metrics/text_format.h"

namespace tallisk::metrics {
namespace {

Status EncodeFamily(const Gathered& g, const Family& f, Format format, std::string& out) {
  switch (format) {
    case Format::Text:
      AppendTextFamily(g, f, out);
      return {};
    case Format::ProtoDelimited:
      return AppendDelimitedFamily(g, f, out);
    case Format::ProtoText:
      return AppendProtoTextFamily(g, f, false, out);
    case Format::ProtoCompactText:
      return AppendProtoTextFamily(g, f, true, out);
  }
  return Fail("unknown exposition format");
}

// The encoding of a reused family (one with Family::encodings), made once per format. Two bodies
// that miss it at once both encode it; the first to store it wins, and both use that one.
Result<std::shared_ptr<const std::string>> Memoised(const Gathered& g, const Family& f,
                                                    Format format) {
  EncodingMemo& memo = *f.encodings;
  std::shared_ptr<const std::string>& slot = memo.slots.at(static_cast<std::size_t>(format));
  {
    std::lock_guard lock(memo.mutex);
    if (slot) return slot;
  }
  auto made = std::make_shared<std::string>();
  if (Status ok = EncodeFamily(g, f, format, *made); !ok) return std::unexpected(ok.error());
  made->shrink_to_fit();  // encoders reserve for the worst case; this copy is kept
  std::lock_guard lock(memo.mutex);
  if (!slot) slot = std::move(made);
  return slot;
}

// The compressed form of a reused family's encoding, made once per format like the encoding.
Result<std::shared_ptr<const DeflatedPiece>> MemoisedDeflated(const Gathered& g, const Family& f,
                                                              Format format) {
  EncodingMemo& memo = *f.encodings;
  std::shared_ptr<const DeflatedPiece>& slot = memo.deflated.at(static_cast<std::size_t>(format));
  {
    std::lock_guard lock(memo.mutex);
    if (slot) return slot;
  }
  Result<std::shared_ptr<const std::string>> text = Memoised(g, f, format);
  if (!text) return std::unexpected(text.error());
  Result<DeflatedPiece> made = GzipWriter::DeflateAlone(**text);
  if (!made) return std::unexpected(made.error());
  auto shared = std::make_shared<const DeflatedPiece>(std::move(*made));
  std::lock_guard lock(memo.mutex);
  if (!slot) slot = std::move(shared);
  return slot;
}

// Where one family's encoding goes: appended to `out` (compressed through `gzip` when given), or,
// for a reused family when `share` is given, handed over whole so the body holds it without a
// copy. Whatever `share` receives belongs right after what `out` holds at that moment.
struct Step {
  GzipWriter* gzip;
  std::string& out;
  const std::function<void(std::shared_ptr<const std::string>)>* share;
  std::string& plain;  // one family before compression
};

Status EncodeStep(const Gathered& g, const Family& f, Format format, Step step) {
  if (f.encodings && step.gzip) {
    Result<std::shared_ptr<const DeflatedPiece>> memo = MemoisedDeflated(g, f, format);
    if (!memo) return std::unexpected(memo.error());
    if (!step.share) return step.gzip->Splice(**memo, step.out);
    if (Status ok = step.gzip->SpliceAt(**memo, step.out); !ok) return ok;
    (*step.share)(std::shared_ptr<const std::string>(*memo, &(*memo)->bytes));
    return {};
  }
  if (f.encodings) {
    Result<std::shared_ptr<const std::string>> memo = Memoised(g, f, format);
    if (!memo) return std::unexpected(memo.error());
    if (step.share) {
      (*step.share)(std::move(*memo));
    } else {
      step.out += **memo;
    }
    return {};
  }
  if (!step.gzip) return EncodeFamily(g, f, format, step.out);
  step.plain.clear();
  if (Status ok = EncodeFamily(g, f, format, step.plain); !ok) return ok;
  return step.gzip->Write(step.plain, step.out);
}

struct Encoder {
  std::shared_ptr<const Gathered> gathered;
  Format format;
  std::optional<GzipWriter> gzip;
  std::size_t next = 0;
  bool done = false;
  std::string plain;

  bool operator()(std::string& out) {
    const std::size_t start = out.size();
    while (!done && out.size() == start) {
      if (next == gathered->families.size()) {
        done = true;
        if (gzip) (void)gzip->Finish(out);  // a failure leaves the body truncated, as intended
        gzip.reset();
        break;
      }
      const Family& family = gathered->families[next++];
      const Step step{gzip ? &*gzip : nullptr, out, nullptr, plain};
      if (!EncodeStep(*gathered, family, format, step)) {
        done = true;
        gzip.reset();
      }
    }
    return out.size() != start;
  }
};

}  // namespace

http::BodySource NewBodySource(std::shared_ptr<const Gathered> gathered, Format format,
                               std::optional<GzipWriter> gzip) {
  return Encoder{std::move(gathered), format, std::move(gzip), 0, false, {}};
}

std::size_t Body::Size() const {
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece->size();
  return size;
}

std::string Body::Joined() const {
  std::string joined;
  joined.reserve(Size());
  for (const auto& piece : pieces) joined += *piece;
  return joined;
}

Body EncodeBody(const std::shared_ptr<const Gathered>& gathered, Format format,
                std::optional<GzipWriter> gzip) {
  Body body;
  auto own = std::make_shared<std::string>();
  auto flush = [&] {
    if (own->empty()) return;
    own->shrink_to_fit();
    body.pieces.push_back(std::move(own));
    own = std::make_shared<std::string>();
  };
  // Reused encodings, plain or compressed, are pieces of their own, shared with other bodies.
  const std::function<void(std::shared_ptr<const std::string>)> share =
      [&](std::shared_ptr<const std::string> piece) {
        flush();
        if (!piece->empty()) body.pieces.push_back(std::move(piece));
      };
  std::string plain;
  bool whole = true;
  for (const Family& family : gathered->families) {
    const Step step{gzip ? &*gzip : nullptr, *own, &share, plain};
    if (!EncodeStep(*gathered, family, format, step)) {
      whole = false;  // the body ends where it is, as a streamed one would
      break;
    }
  }
  if (gzip && whole) (void)gzip->Finish(*own);  // a failure leaves the body truncated, as intended
  flush();
  return body;
}

}  // namespace tallisk::metrics
