#include "metrics/body_encoder.h"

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

struct Encoder {
  std::shared_ptr<const Gathered> gathered;
  Format format;
  std::optional<GzipWriter> gzip;
  std::size_t next = 0;
  bool done = false;
  std::string plain;  // one family before compression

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
      plain.clear();
      Status ok = EncodeFamily(*gathered, family, format, gzip ? plain : out);
      if (ok && gzip) ok = gzip->Write(plain, out);
      if (!ok) {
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

}  // namespace tallisk::metrics
