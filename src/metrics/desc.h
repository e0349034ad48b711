#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tallisk::metrics {

struct LabelPair {
  std::string name;
  std::string value;
};

// What a collector promises to deliver: one metric family (or the part of it with these constant
// labels). The value type comes with each sample. Immutable once made; shared by collectors, the
// registry and the scrapes that are still streaming.
struct Desc {
  std::string name;
  std::string help;
  std::vector<std::string> variable_labels;  // the order in which samples give their label values
  std::vector<LabelPair> const_labels;
};

bool IsValidMetricName(std::string_view name);
// Label names starting with "__" are reserved and therefore invalid here.
bool IsValidLabelName(std::string_view name);

// Invalid or repeated names and constant label values that are not UTF-8 are errors.
Status CheckDesc(const Desc& desc);

Result<std::shared_ptr<const Desc>> NewDesc(std::string name, std::string help,
                                            std::vector<std::string> variable_labels,
                                            std::vector<LabelPair> const_labels = {});

// A descriptor fixed in the code, whose names are known to be valid; an invalid one is a
// programming error (assert).
std::shared_ptr<const Desc> MustNewDesc(std::string name, std::string help,
                                        std::vector<std::string> variable_labels = {});

}  // namespace tallisk::metrics
