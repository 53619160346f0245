// Reading through tv_open_read: gzip-compressed files of every kind read as
// their plain text, and a damaged one is a read error like a plain file's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "carrier.h"
#include "genetic.h"
#include "graph.h"
#include "support.h"
#include "tavrouimain.h"
#include "utils.h"

namespace {

// Everything the stream yields, and whether reading ended in an error.
struct read_result {
  std::string bytes;
  bool error = false;
};

// A file that cannot be opened is recorded with ADD_FAILURE, because the ASSERT macros need a
// function returning void; the caller then gets an empty result with error still false.
read_result read_all(const std::string& path) {
  read_result r;
  // fclose is the deleter, so whatever tv_open_read returns, decompressing or not, must be a
  // stream that plain fclose can end. A null pointer is never passed to the deleter.
  std::unique_ptr<FILE, int (*)(FILE*)> f(tv_open_read(path.c_str()), fclose);
  if (!f) {
    ADD_FAILURE() << "cannot open " << path;
    return r;
  }
  char buffer[1000];  // not a divisor of the sizes below
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f.get())) > 0) r.bytes.append(buffer, n);
  // fread returns 0 both at the end of the data and on a failure, so only ferror tells a whole
  // file from a damaged one. It has to be asked before the stream is closed.
  r.error = ferror(f.get()) != 0;
  return r;
}

// Damage done to a gzip file; the trailer holds the CRC (4 bytes) and then
// the length (4 bytes).
std::string truncated(const std::string& gz, size_t cut) { return gz.substr(0, gz.size() - cut); }
// from_end counts back from 1, the last byte, and must not be 0 or exceed the size. In a single
// member 8 hits the first byte of the CRC, 2 lies in the length, and anything above 8 lies before
// the trailer. The XOR value is not zero, so the byte surely changes; the parameter is a copy, so
// the caller's string does not.
std::string flipped(std::string gz, size_t from_end) {
  gz[gz.size() - from_end] ^= 0x5a;
  return gz;
}

// `plain` as one gzip member with a full flush after its first `flush_at`
// bytes; *flush_end is where the flush ends in the member. Cut there, the
// member holds whole deflate blocks giving exactly `flush_at` bytes and then
// stops: a cut on a boundary of a decoder's output buffer, which gzread can
// end as cleanly as a whole file.
std::string gzip_flushed(const std::string& plain, size_t flush_at, size_t* flush_end) {
  // The braces zero the allocator fields, which deflateInit2 reads: null there selects zlib's own
  // allocation functions.
  z_stream z{};
  // A window of 15 bits, with 16 added to ask zlib for a gzip header and trailer instead of its
  // own wrapper.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  // deflateBound covers compression in one go; the flush in the middle adds a few marker bytes,
  // which the extra 64 leave room for. Both deflate calls below count on never running out of
  // output space.
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  // next_in is declared without const, but deflate only reads through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(flush_at);
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  // With enough output space this call consumes all of avail_in and ends on a byte boundary, so
  // total_out is then a valid place to cut.
  if (deflate(&z, Z_FULL_FLUSH) != Z_OK) abort();
  *flush_end = z.total_out;
  // next_in was already moved forward by the first call, so only the count for the rest is set.
  z.avail_in = static_cast<uInt>(plain.size() - flush_at);
  // Z_STREAM_END confirms that the last block and the trailer were written in this single call;
  // anything else would leave an unfinished fixture.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What remains is the gzip header and the blocks up to the flush, without a final block or a
// trailer. flush_at must not exceed the size of `plain`.
std::string cut_at_flush(const std::string& plain, size_t flush_at) {
  size_t end = 0;
  return gzip_flushed(plain, flush_at, &end).substr(0, end);
}

std::string many_lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "node" + std::to_string(i) + " node" + std::to_string(i * 7 % n) + "\n";
  return text;
}

// With error set, `expected` is the full text of which the bytes read must be a beginning; leaving
// it empty as well means the bytes are not checked at all.
struct stream_case {
  const char* label;
  const char* name;
  std::string file_bytes;
  std::string expected;  // what a reader sees before any error
  bool error;
};

// GoogleTest prints parameters through this operator, so a failure shows the label instead of
// megabytes of file content.
std::ostream& operator<<(std::ostream& out, const stream_case& c) { return out << c.label; }

class OpenRead : public testing::TestWithParam<stream_case> {};

TEST_P(OpenRead, GivesThePlainBytes) {
  const stream_case& c = GetParam();
  temp_dir dir;
  // The name matters as much as the bytes: the cases pair gzip data with a plain name and plain
  // data with a ".gz" name.
  read_result r = read_all(dir.write(c.name, c.file_bytes));
  EXPECT_EQ(r.error, c.error);
  // Damaged data may come out wrong before the checksum at the end tells;
  // a file cut short gives true bytes up to the cut.
  if (!c.error) {
    EXPECT_EQ(r.bytes, c.expected);
  } else if (!c.expected.empty()) {
    // A prefix test: nothing read passes, while bytes that differ or run past the end of the
    // expected text fail.
    EXPECT_EQ(c.expected.compare(0, r.bytes.size(), r.bytes), 0) << "only true bytes before";
  }
}

const std::string kText = "a b\nb c\n";
const std::string kLarge = many_lines(100000);  // ~1.5 MB: many refills of every buffer

// Cutting 4 bytes removes the length and keeps the CRC, and 5 bytes are only half of gzip's
// 10-byte fixed header. Flipping at 8 damages the CRC and at 2 the length, while the data stays
// intact, so there the whole text may arrive before the error. The data_damaged case expects no
// particular bytes, since wrong ones may come out first.
INSTANTIATE_TEST_SUITE_P(
    All, OpenRead,
    testing::Values(
        stream_case{"plain_file", "n.el", kText, kText, false},
        stream_case{"plain_file_with_gzip_bytes_is_not_decompressed", "n.el", gzip(kText),
                    gzip(kText), false},
        stream_case{"gzip_file", "n.el.gz", gzip(kText), kText, false},
        stream_case{"large_gzip_file", "n.el.gz", gzip(kLarge), kLarge, false},
        stream_case{"concatenated_members_read_as_one", "n.el.gz", gzip("a b\n") + gzip("b c\n"),
                    kText, false},
        stream_case{"gz_name_holding_plain_text", "n.el.gz", kText, kText, false},
        stream_case{"empty_gz_file", "n.el.gz", "", "", false},
        stream_case{"gzip_of_nothing", "n.el.gz", gzip(""), "", false},
        stream_case{"trailer_cut", "n.el.gz", truncated(gzip(kText), 4), kText, true},
        stream_case{"cut_inside_the_data", "n.el.gz", truncated(gzip(kLarge), 1000), kLarge, true},
        stream_case{"cut_on_an_output_buffer_boundary", "n.el.gz",
                    cut_at_flush(kLarge, size_t{1} << 17), kLarge, true},
        stream_case{"cut_inside_the_header", "n.el.gz", gzip(kText).substr(0, 5), "", true},
        stream_case{"checksum_wrong", "n.el.gz", flipped(gzip(kText), 8), kText, true},
        stream_case{"length_wrong", "n.el.gz", flipped(gzip(kText), 2), kText, true},
        stream_case{"data_damaged", "n.el.gz", flipped(gzip(kLarge), 5000), "", true}),
    [](const testing::TestParamInfo<stream_case>& info) { return std::string(info.param.label); });

// A failed open must return null and leave the reason in errno, for plain and ".gz" names alike.
// errno is cleared before each call so that a value left by an earlier one cannot pass the check.
TEST(OpenReadFailures, SetErrno) {
  temp_dir dir;
  for (const char* name : {"missing", "missing.gz"}) {
    errno = 0;
    EXPECT_EQ(tv_open_read(dir.file(name).c_str()), nullptr) << name;
    EXPECT_EQ(errno, ENOENT) << name;
  }
  for (const char* name : {"folder", "folder.gz"}) {
    // On Linux a directory can be opened for reading and only the read itself fails, so the null
    // result below needs the check to be made at opening time. ASSERT is used because without the
    // folder the errors below would be about a missing file.
    ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
    errno = 0;
    EXPECT_EQ(tv_open_read(dir.file(name).c_str()), nullptr) << name;
    EXPECT_EQ(errno, EISDIR) << name;
  }
}

// The rows fix two rules: a format ending is looked for after one final lowercase ".gz" is
// dropped, and the base name loses the folder, that ".gz" and then one more ending.
TEST(FileNames, FormatEndingsAndBaseNames) {
  struct name_case {
    const char* path;
    const char* ending;
    bool is;
    const char* base;
  };
  // "a/SPombe.sif.gz" loses both endings, but "x.gz.sif" keeps its inner ".gz". In "x.sif.GZ" the
  // capitals are an ordinary ending, so the base is "x.sif" and the format is not .sif. A leading
  // dot does not start an ending, and a slash at the end is ignored.
  for (const name_case& c : {name_case{"a/SPombe.sif", ".sif", true, "SPombe"},
                             name_case{"a/SPombe.sif.gz", ".sif", true, "SPombe"},
                             name_case{"SPombe.gz", ".sif", false, "SPombe"},
                             name_case{"x.gz.sif", ".sif", true, "x.gz"},
                             name_case{"x.sif.GZ", ".sif", false, "x.sif"},
                             name_case{"../data/ppi/RNorvegicus.simple.el", ".el", true,
                                       "RNorvegicus.simple"},
                             name_case{"net", ".el", false, "net"},
                             name_case{"dir/.hidden", ".el", false, ".hidden"},
                             name_case{"dir/net/", ".el", false, "net"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tv_format_is(c.path, c.ending), c.is);
    EXPECT_EQ(tv_base_name(c.path), c.base);
  }
}

TEST(CompressedInputs, RealNetworkReadsAsItsPlainFile) {
  // A database export (11,695 lines) through the stream: lines split across
  // the refills of the stdio buffer.
  ASSERT_TRUE(have_data());
  temp_dir dir;
  const std::string plain = data_path("SPombe.el");
  const std::string packed = dir.write_gz("SPombe.el.gz", read_file(plain));
  // graph_read prints while it works; the capture keeps that out of the test log and must be ended
  // before another one starts.
  testing::internal::CaptureStdout();
  test_graph_ptr a(graph_read(plain.c_str())), b(graph_read(packed.c_str()));
  testing::internal::GetCapturedStdout();
  // The counts are asserted first because the loops below index both graphs by the counts of the
  // first.
  ASSERT_EQ(a->n_vertices, b->n_vertices);
  ASSERT_EQ(a->n_edges, b->n_edges);
  EXPECT_EQ(a->n_merged_duplicates, b->n_merged_duplicates);
  for (int i = 0; i < a->n_vertices; ++i)
    ASSERT_EQ(a->vertex_by_number[i]->name, b->vertex_by_number[i]->name) << i;
  for (int i = 0; i < a->n_edges; ++i) {
    // Equal endpoint numbers mean the same edge only because the loop above showed that each
    // number carries the same name in both graphs. Edge order is compared too.
    ASSERT_EQ(a->edges[i]->vertex1, b->edges[i]->vertex1) << i;
    ASSERT_EQ(a->edges[i]->vertex2, b->edges[i]->vertex2) << i;
  }
}

// ------------------------------------------------ each kind of input file

// Networks of 2 and 3 nodes.
struct pair_of_networks {
  // Edges are given as positions in the name list, so this is a-b, and the second network is the
  // path x-y-z.
  test_graph_ptr g1 = make_finished_graph({"a", "b"}, {{0, 1}});
  test_graph_ptr g2 = make_finished_graph({"x", "y", "z"}, {{0, 1}, {1, 2}});
};

// The matrix and the CSV hold the same six scores, the matrix under a line with its 2 rows and 3
// columns. The alignment sends a to z and b to y, which in vertex numbers of the second network is
// {2, 1}.
const std::string kMatrix = "2 3\n1 2 3\n4 5 6\n";
const std::string kCsv = "a,x,1\na,y,2\na,z,3\nb,x,4\nb,y,5\nb,z,6\n";
const std::string kAlignment = "a z\nb y\n";

// Returns the 2 x 3 scores row by row, or an empty vector if the carrier could not be made. The
// scores are copied out because the carrier is deleted on return.
std::vector<float> similarity_of(const pair_of_networks& net, const std::string& path) {
  std::unique_ptr<carrier, void (*)(carrier*)> c(nullptr, carrier_delete);
  EXPECT_EQ(error_of([&] {
              // The pointer is filled inside the callback, so it simply stays null when
              // carrier_create ends in an error.
              c.reset(carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, path.c_str()));
            }),
            "");
  if (!c) return {};
  return std::vector<float>(c->node_scores, c->node_scores + 6);
}

TEST(CompressedInputs, SimilarityFilesReadAsTheirPlainText) {
  pair_of_networks net;
  temp_dir dir;
  const std::vector<float> expected{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(similarity_of(net, dir.write_gz("m.txt.gz", kMatrix)), expected);
  // With ".gz" removed this name has no ending at all, and the file is still read as a matrix.
  EXPECT_EQ(similarity_of(net, dir.write_gz("m.gz", kMatrix)), expected);
  // The CSV layout is chosen by the name without its ".gz".
  EXPECT_EQ(similarity_of(net, dir.write_gz("m.csv.gz", kCsv)), expected);
}

// Returns the images of the two nodes of g1. They are copied out even when the read failed, so a
// caller that expects damage looks only at *error, and one that passes no pointer learns nothing
// of a failure.
std::vector<int> image_read(const pair_of_networks& net, const std::string& path,
                            std::string* error = nullptr) {
  std::unique_ptr<alignment, void (*)(alignment*)> a(alignment_calloc(net.g1.get(), net.g2.get()),
                                                     alignment_delete);
  testing::internal::CaptureStdout();
  std::string message = error_of([&] { alignment_read(a.get(), path.c_str()); });
  testing::internal::GetCapturedStdout();
  if (error) *error = message;
  return std::vector<int>(a->perm->values.begin(), a->perm->values.begin() + 2);
}

TEST(CompressedInputs, AlignmentFileReadsAsItsPlainText) {
  pair_of_networks net;
  temp_dir dir;
  std::string error;
  // The error text is filled by this call, so it can only be checked in a later statement.
  EXPECT_EQ(image_read(net, dir.write_gz("best.aln.gz", kAlignment), &error),
            (std::vector<int>{2, 1}));
  EXPECT_EQ(error, "");
}

// A compressed list may name compressed and plain alignments side by side, and bare names in it
// are found in the folder of the list.
TEST(CompressedInputs, PopulationListAndItsAlignmentsMayBeCompressed) {
  pair_of_networks net;
  temp_dir dir;
  dir.write_gz("one.aln.gz", kAlignment);
  dir.write("two.aln", "a x\nb z\n");
  const std::string list = dir.write_gz("list.txt.gz", "one.aln.gz\ntwo.aln\n");
  std::unique_ptr<carrier, void (*)(carrier*)> context(
      carrier_create(net.g1.get(), net.g2.get(), 2, 1.0f, nullptr), carrier_delete);
  population* pop = nullptr;
  testing::internal::CaptureStdout();
  const std::string error = error_of([&] {
    pop = population_read(context.get(), 2, 1, net.g1.get(), net.g2.get(), list.c_str(), 1);
  });
  const std::string console = testing::internal::GetCapturedStdout();
  ASSERT_EQ(error, "");
  ASSERT_TRUE(pop);
  // The exact text shows that the names were joined to the folder of the list and that the files
  // were read in list order.
  EXPECT_EQ(console, "Reading alignments from: " + list + "\nAlignment " + dir.path +
                         "/one.aln.gz read.\nAlignment " + dir.path + "/two.aln read.\n");
  std::vector<std::vector<int>> images;
  images.reserve(2);
  for (int i = 0; i < 2; ++i)
    images.emplace_back(pop->members[i]->perm->values.begin(),
                        pop->members[i]->perm->values.begin() + 2);
  // Sorting makes the check independent of the place each alignment takes in the population. "a x,
  // b z" gives {0, 2} and "a z, b y" gives {2, 1}.
  std::sort(images.begin(), images.end());
  EXPECT_EQ(images, (std::vector<std::vector<int>>{{0, 2}, {2, 1}}));
  population_delete(pop);
}

// A damaged compressed file of each kind ends with the read error its plain
// file would give on a failing read.
struct damage_case {
  // The beginning of the label selects the reader in the test below; one that starts with none of
  // the three known words is read as a population list.
  const char* label;
  const char* name;
  std::string bytes;
  const char* message;  // followed by the path
};

std::ostream& operator<<(std::ostream& out, const damage_case& c) { return out << c.label; }

class DamagedInput : public testing::TestWithParam<damage_case> {};

TEST_P(DamagedInput, IsAReadError) {
  const damage_case& c = GetParam();
  pair_of_networks net;
  temp_dir dir;
  const std::string path = dir.write(c.name, c.bytes);
  const std::string kind = c.label;
  std::string error;
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (kind.rfind("network", 0) == 0) {
    testing::internal::CaptureStdout();
    // If the damaged file is accepted after all, the graph is freed and the error stays empty, so
    // the comparison at the end fails.
    error = error_of([&] { graph_delete(graph_read(path.c_str())); });
    testing::internal::GetCapturedStdout();
  } else if (kind.rfind("similarity", 0) == 0) {
    error = error_of([&] {
      carrier_delete(carrier_create(net.g1.get(), net.g2.get(), 2, 0.5f, path.c_str()));
    });
  } else if (kind.rfind("alignment", 0) == 0) {
    image_read(net, path, &error);
  } else {
    std::unique_ptr<carrier, void (*)(carrier*)> context(
        carrier_create(net.g1.get(), net.g2.get(), 2, 1.0f, nullptr), carrier_delete);
    // The alignment that the list names is intact, so the error can come only from the list
    // itself.
    dir.write("one.aln", kAlignment);
    testing::internal::CaptureStdout();
    error = error_of([&] {
      population_delete(
          population_read(context.get(), 1, 1, net.g1.get(), net.g2.get(), path.c_str(), 1));
    });
    testing::internal::GetCapturedStdout();
  }
  EXPECT_EQ(error, c.message + path);
}

const char* const kNetworkRead = "Error reading network file: ";
const char* const kMatrixRead = "Error reading matrix file: ";
const char* const kAlignmentRead = "Error reading alignment file: ";
const char* const kPopulationRead = "Error reading population file: ";
// A LEDA graph: -2 marks it undirected, then come 2 nodes, a and b, and 1 edge between them.
const std::string kGw = "LEDA.GRAPH\nstring\nshort\n-2\n2\n|{a}|\n|{b}|\n1\n1 2 0 |{}|\n";

// Cuts under 8 bytes stay within the trailer, so all the text can arrive and still has to be
// refused; 9, 10 and 12 also take 1, 2 and 4 bytes of compressed data. Two cases place text after
// the part that is needed: extra words after the alignment pairs, and more list lines than the one
// member asked for. A reader that stops early would miss the damage there.
INSTANTIATE_TEST_SUITE_P(
    All, DamagedInput,
    testing::Values(
        damage_case{"network_edge_list_cut", "n.el.gz", truncated(gzip(kLarge), 1000),
                    kNetworkRead},
        damage_case{"network_edge_list_checksum", "n.el.gz", flipped(gzip(kText), 8),
                    kNetworkRead},
        damage_case{"network_sif_cut", "n.sif.gz", truncated(gzip("a pp b c\n"), 3), kNetworkRead},
        damage_case{"network_gw_checksum", "n.gw.gz", flipped(gzip(kGw), 7), kNetworkRead},
        damage_case{"network_gw_cut_in_the_counts", "n.gw.gz", truncated(gzip(kGw), 12),
                    kNetworkRead},
        damage_case{"similarity_matrix_checksum", "m.txt.gz", flipped(gzip(kMatrix), 8),
                    kMatrixRead},
        damage_case{"similarity_matrix_cut", "m.txt.gz", truncated(gzip(kMatrix), 6),
                    kMatrixRead},
        damage_case{"similarity_csv_checksum", "m.csv.gz", flipped(gzip(kCsv), 8), kMatrixRead},
        damage_case{"similarity_csv_cut", "m.csv.gz", truncated(gzip(kCsv), 9), kMatrixRead},
        damage_case{"alignment_checksum", "a.aln.gz", flipped(gzip(kAlignment), 8),
                    kAlignmentRead},
        damage_case{"alignment_checksum_after_the_pairs", "a.aln.gz",
                    flipped(gzip(kAlignment + "extra words\n"), 8), kAlignmentRead},
        damage_case{"alignment_cut", "a.aln.gz", truncated(gzip(kAlignment), 10), kAlignmentRead},
        damage_case{"population_list_checksum", "list.gz", flipped(gzip("one.aln\n"), 8),
                    kPopulationRead},
        damage_case{"population_list_longer_than_needed_cut", "list.gz",
                    truncated(gzip("one.aln\nmore.aln\nmore.aln\n"), 4), kPopulationRead}),
    [](const testing::TestParamInfo<damage_case>& info) { return std::string(info.param.label); });

// A compressed network is whole exactly when `gzip -t` calls it whole: every
// member inflates to its end and its trailer matches, however the cut falls.
struct member_case {
  const char* label;
  std::string bytes;
  // The verdict expected of both `gzip -t` and graph_read.
  bool whole;
};

std::ostream& operator<<(std::ostream& out, const member_case& c) { return out << c.label; }

// 16-byte lines, so that 16 KiB and 128 KiB (gzread's output buffer at its
// default size and at the size this reader gave it) end on a line: a file cut
// there reads as a smaller network unless the cut is noticed.
std::string fixed_width_sif(int lines) {
  std::string text;
  char line[32];
  for (int i = 0; i < lines; ++i) {
    // 1 + 4 + 4 + 1 + 5 + 1 = 16 bytes, so 16384 bytes are 1024 lines and 131072 bytes are 8192.
    // The remainders stay below 3000 and 10007, which keeps the widths fixed, and no pair repeats
    // within 12000 lines, so a lost line is a lost edge.
    snprintf(line, sizeof line, "a%04d pp b%05d\n", i % 3000, i * 7 % 10007);
    text += line;
  }
  return text;
}

const std::string kSif = fixed_width_sif(12000);  // 192,000 bytes
// 96,000 bytes are 6000 whole lines, so each half is a valid network by itself. kSif has to be
// defined above, as its size is read here.
const size_t kHalf = kSif.size() / 2;

class GzipMembers : public testing::TestWithParam<member_case> {};

TEST_P(GzipMembers, AreReadOrRefusedAsGzipJudges) {
  const member_case& c = GetParam();
  temp_dir dir;
  const std::string path = dir.write("n.sif.gz", c.bytes);
  // gzip exits with 0 for a whole file and 1 for an error. Asking it first keeps a wrongly built
  // fixture from being blamed on the reader; the test therefore needs gzip on the machine.
  ASSERT_EQ(run_command("gzip -t '" + path + "'"), c.whole ? 0 : 1)
      << "the fixture is not what gzip says";
  testing::internal::CaptureStdout();
  test_graph_ptr got;
  const std::string error = error_of([&] { got.reset(graph_read(path.c_str())); });
  testing::internal::GetCapturedStdout();
  if (!c.whole) {
    EXPECT_EQ(error, "Error reading network file: " + path);
    return;
  }
  // Must stop the test on failure, because `got` is null then and is dereferenced below.
  ASSERT_EQ(error, "");
  testing::internal::CaptureStdout();
  test_graph_ptr want(graph_read(dir.write("n.sif", kSif).c_str()));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(got->n_vertices, want->n_vertices);
  ASSERT_EQ(got->n_edges, want->n_edges);
  for (int i = 0; i < want->n_vertices; ++i)
    ASSERT_EQ(got->vertex_by_number[i]->name, want->vertex_by_number[i]->name) << i;
}

// gzip ignores zero bytes after a complete member. After a cut the same zeros stand where
// compressed data should continue, and the file stays damaged.
std::string with_zeros(const std::string& gz) { return gz + std::string(64, '\0'); }

// 8 + 12 removes the trailer and 12 bytes of data. In the case with a cut second member the first
// one is complete, so stopping after it would give half the network without an error.
INSTANTIATE_TEST_SUITE_P(
    All, GzipMembers,
    testing::Values(
        member_case{"single_member", gzip(kSif), true},
        member_case{"two_concatenated_members",
                    gzip(kSif.substr(0, kHalf)) + gzip(kSif.substr(kHalf)), true},
        member_case{"zero_padding_after_the_member", with_zeros(gzip(kSif)), true},
        member_case{"cut_inside_the_data", truncated(gzip(kSif), 8 + 12), false},
        // The fuzz finding: a cut after 16 KiB of output.
        member_case{"cut_inside_the_data_at_16_KiB", cut_at_flush(kSif, 16384), false},
        member_case{"cut_inside_the_data_then_zeros", with_zeros(cut_at_flush(kSif, 16384)), false},
        member_case{"cut_inside_the_data_at_128_KiB", cut_at_flush(kSif, size_t{1} << 17), false},
        member_case{"second_member_cut_inside_its_data",
                    gzip(kSif.substr(0, kHalf)) + cut_at_flush(kSif.substr(kHalf), 16384), false},
        member_case{"cut_inside_the_trailer", truncated(gzip(kSif), 3), false},
        member_case{"crc_corrupted", flipped(gzip(kSif), 8), false}),
    [](const testing::TestParamInfo<member_case>& info) { return std::string(info.param.label); });

}  // namespace
