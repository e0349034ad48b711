#pragma once

#include <string>

#include "metrics/family.h"
#include "util/error.h"

// Protocol Buffers encodings of io.prometheus.client.MetricFamily.
namespace tallisk::metrics {

// One MetricFamily message preceded by its length in bytes as an unsigned base-128 varint.
Status AppendDelimitedFamily(const Gathered& g, const Family& f, std::string& out);

// One MetricFamily in the text format (on one line when `compact`), followed by a line feed.
Status AppendProtoTextFamily(const Gathered& g, const Family& f, bool compact, std::string& out);

}  // namespace tallisk::metrics
