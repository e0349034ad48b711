#pragma once

#include <string_view>

namespace tallisk::metrics {

enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompactText };

std::string_view ContentType(Format format);

// The format chosen by an Accept header value (empty when the request has none): media ranges by
// quality, highest first and stable among equals; the first that names one of the four formats
// exactly wins; wildcards and anything else never qualify; the text format otherwise.
Format NegotiateFormat(std::string_view accept);

// Whether an Accept-Encoding value lists "gzip", alone or with parameters (case-sensitive).
bool AcceptsGzip(std::string_view accept_encoding);

}  // namespace tallisk::metrics
