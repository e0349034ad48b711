#pragma once

#include <gtest/gtest.h>

#include <string>

#include "metrics/family.h"
#include "metrics/registry.h"
#include "metrics/text_format.h"

namespace tallisk::testing {

// The text exposition of `gathered`, family by family, as a scrape in the text format reads.
inline std::string Text(const metrics::Gathered& gathered) {
  std::string text;
  for (const auto& family : gathered.families) metrics::AppendTextFamily(gathered, family, text);
  return text;
}

// One gathering of `registry` in the text format; a gathering that fails fails the test and
// reads as no text.
inline std::string ScrapeText(const metrics::Registry& registry) {
  auto gathered = registry.Gather();
  EXPECT_TRUE(gathered.has_value()) << gathered.error().message;
  return gathered ? Text(*gathered) : std::string();
}

}  // namespace tallisk::testing
