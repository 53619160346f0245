// The measures' names and parsing, the zero rule of their quotients and the
// statistics record every writer prints.
#include "measure.h"

#include <gtest/gtest.h>

#include <string>

#include "carrier.h"
#include "graph.h"
#include "support.h"

namespace {

// When known is false, measure is only a filler: the test reads it for accepted names alone.
struct parse_case {
  const char* text;
  bool known;
  measure_kind measure;
};

class measure_parsing : public ::testing::TestWithParam<parse_case> {};

TEST_P(measure_parsing, AnyCaseOfTheThreeNamesOnly) {
  const parse_case& c = GetParam();
  // Starts at a value that no measure has, so a parse that writes to its output on refusal is
  // caught below.
  int number = -7;
  ASSERT_EQ(measure_parse(c.text, &number), c.known) << c.text;
  if (c.known) {
    EXPECT_EQ(number, measure_int(c.measure));
  } else {
    EXPECT_EQ(number, -7) << "a refused name leaves the measure alone";
  }
}

// The refused texts are near misses: "EC " shows that a trailing space is not trimmed, and "ICSS"
// that a known name followed by more letters does not match.
INSTANTIATE_TEST_SUITE_P(
    names, measure_parsing,
    ::testing::Values(parse_case{"EC", true, measure_kind::ec},
                      parse_case{"ec", true, measure_kind::ec},
                      parse_case{"eC", true, measure_kind::ec},
                      parse_case{"ICS", true, measure_kind::ics},
                      parse_case{"iCs", true, measure_kind::ics},
                      parse_case{"S3", true, measure_kind::s3},
                      parse_case{"s3", true, measure_kind::s3},
                      parse_case{"", false, measure_kind::s3},
                      parse_case{"S4", false, measure_kind::s3},
                      parse_case{"EC ", false, measure_kind::s3},
                      parse_case{"ICSS", false, measure_kind::s3}));

TEST(measure_names, RoundTripAndUnknownNumbersReadAsS3) {
  for (measure_kind m : {measure_kind::ec, measure_kind::ics, measure_kind::s3}) {
    // Reset for each measure, so a parse that returns true without storing a number fails the
    // comparison.
    int back = -1;
    ASSERT_TRUE(measure_parse(measure_name(measure_int(m)), &back));
    EXPECT_EQ(back, measure_int(m));
  }
  EXPECT_STREQ(measure_name(7), "S3");
  EXPECT_STREQ(measure_name(-1), "S3");
}

TEST(measure_quotients, ZeroUnlessTheWholeIsPositive) {
  EXPECT_DOUBLE_EQ(measure_ratio(3, 4), 0.75);
  EXPECT_EQ(measure_ratio(3, 0), 0.0);
  // A plain division would give -1.5 here; a negative whole is treated like a zero one.
  EXPECT_EQ(measure_ratio(3, -2), 0.0);
  // S3's composite is edges1 + induced - conserved.
  EXPECT_DOUBLE_EQ(measure_value(measure_int(measure_kind::s3), 2, 4, 3), 2.0 / 5);
  // The arguments are conserved 2, edges1 4 and induced 3. EC divides by edges1 and ICS by
  // induced, while S3 above divides by 4 + 3 - 2 = 5.
  EXPECT_DOUBLE_EQ(measure_value(measure_int(measure_kind::ec), 2, 4, 3), 2.0 / 4);
  EXPECT_DOUBLE_EQ(measure_value(measure_int(measure_kind::ics), 2, 4, 3), 2.0 / 3);
}

// Network 1 lists one pair three times and Network 2 has no edge: the
// induced count comes out negative. The record must show the ICS the
// fitness used, never a negative one.
TEST(statistics_record, ShowsWhatTheFitnessUsed) {
  test_graph_ptr g1 = make_finished_graph({"a", "b"}, {{0, 1}, {0, 1}, {0, 1}});
  test_graph_ptr g2 = make_finished_graph({"x", "y", "z"}, {});
  test_ptr<alignment> a(alignment_calloc(g1.get(), g2.get()));
  test_ptr<compute_aux_space> space(compute_aux_space_malloc(g1.get(), g2.get()));
  carrier context;
  for (measure_kind m : {measure_kind::ec, measure_kind::ics, measure_kind::s3}) {
    context.edge_measure = measure_int(m);
    // The same alignment is scored again for each measure, which is taken from the context.
    alignment_compute(a.get(), &context, space.get());
    ASSERT_LT(a->n_induced_edges, 0) << "the case no longer makes a negative count";
    const stats_values v = alignment_stats(a.get());
    const double shown = m == measure_kind::ec ? v.ec : m == measure_kind::ics ? v.ics : v.s3;
    // The quotient is narrowed to float first, because the comparison with the score is exact.
    EXPECT_EQ(static_cast<float>(shown), a->score) << measure_name(measure_int(m));
    EXPECT_GE(v.ics, 0.0);
  }
  // The alignment still holds the results of the last pass, S3, yet the record carries the ICS
  // line too.
  const std::string record = stats_record("final", alignment_stats(a.get()));
  // The label "final" has no hyphen, so this search can look for a minus sign in the whole record;
  // a hyphenated label would break it.
  EXPECT_EQ(record.find('-'), std::string::npos) << record;
  // Searching backwards from position 0 can match only at the very start of the record.
  EXPECT_EQ(record.rfind("generation final\nscore ", 0), 0u) << record;
  EXPECT_NE(record.find("\nICS_score 0.000000\n"), std::string::npos) << record;
  EXPECT_EQ(record.substr(record.size() - 2), "\n\n");
}

}  // namespace
