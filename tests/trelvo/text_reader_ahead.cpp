// Makes every text reader of the test program scan its records on the parse-ahead thread.
#include <gtest/gtest.h>

#include "trelvo_internal.h"

namespace {

class AlwaysAhead : public testing::Environment {
public:
    void SetUp() override { Trelvo::use_text_parse_ahead(Trelvo::parse_ahead::ALWAYS); }
    void TearDown() override { Trelvo::use_text_parse_ahead(Trelvo::parse_ahead::AUTO); }
};

testing::Environment *const always_ahead = testing::AddGlobalTestEnvironment(new AlwaysAhead);

} // namespace
