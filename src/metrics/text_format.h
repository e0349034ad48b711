#pragma once

#include <string>
#include <string_view>

#include "metrics/family.h"

// The Prometheus text exposition format, version 0.0.4.
namespace tallisk::metrics {

std::string_view TypeName(ValueType type);  // "counter", "gauge", "untyped"

// A sample value: "0", "1", "-1", "NaN", "+Inf", "-Inf", otherwise the shortest decimal form that
// reads back as the same double, with an exponent when the decimal exponent is below -4 or at
// least 6 ("0.25", "3", "1.5e+07").
void AppendValue(double value, std::string& out);

// `name{label="value",...}` of one sample (just the name when it has no labels).
void AppendSeries(const Gathered& g, const Family& f, const Sample& s, std::string& out);

// The HELP and TYPE lines (not for a Rest part) and one line per sample.
void AppendTextFamily(const Gathered& g, const Family& f, std::string& out);

}  // namespace tallisk::metrics
