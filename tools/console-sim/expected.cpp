/*
 * Writes the expected job counts in two forms, as metric lines that can be compared with an
 * exporter's text and as JSON. Both read the same maps, keyed by tenant first and status second.
 */
#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <vector>

#include "console_sim.h"
#include "text.h"

namespace tallisk::sim {

std::string ExpectedAsText(const ExpectedCounts& counts) {
  // Sorted as the exporter writes them: by family, then label pairs in name order.
  std::vector<std::string> lines;
  for (const auto& [family, family_counts] :
       {std::pair{"veeam_vbo_jobs", &counts.vbo}, std::pair{"veeam_vbr_jobs", &counts.vbr}}) {
    for (const auto& [labels, value] : *family_counts) {
      lines.push_back(fmt::format("{}{{status=\"{}\",tenant=\"{}\"}} {}\n", family,
                                  LabelValue(labels.second), LabelValue(labels.first), value));
    }
  }
  // The maps run by tenant, but the lines name status first, so only sorting the finished lines
  // gives the right order.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

std::string ExpectedAsJson(const ExpectedCounts& counts) {
  // Labels go in raw here: the JSON serializer does its own escaping, and LabelValue would escape
  // them twice.
  auto family = [](const Counts& family_counts) {
    boost::json::array samples;
    for (const auto& [labels, value] : family_counts) {
      samples.push_back(boost::json::object{
          {"tenant", labels.first}, {"status", labels.second}, {"value", value}});
    }
    return samples;
  };
  return boost::json::serialize(boost::json::object{{"veeam_vbr_jobs", family(counts.vbr)},
                                                    {"veeam_vbo_jobs", family(counts.vbo)}});
}

}  // namespace tallisk::sim
