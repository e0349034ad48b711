#pragma once

#include <string>

#include "metrics/family.h"
#include "util/error.h"

// Protocol Buffers encodings of io.prometheus.client.MetricFamily.
namespace tallisk::metrics {

// A Head is written with the samples of the Rest parts after it in `g`, a Rest part as nothing.

// One MetricFamily message preceded by its length in bytes as an unsigned base-128 varint.
Status AppendDelimitedFamily(const Gathered& g, const Family& f, std::string& out);

// One MetricFamily in the text format (on one line when `compact`), followed by a line feed.
Status AppendProtoTextFamily(const Gathered& g, const Family& f, bool compact, std::string& out);

}  // namespace tallisk::metrics
