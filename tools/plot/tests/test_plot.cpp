// spiralnet_plot as a user runs it: the picture and the replay page it draws for a fixed seed,
// its command line, and what it leaves behind when a file cannot be written.
#include <fcntl.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/files.hpp"  // read_file
#include "containers/random.hpp"           // utils::rng
#include "network/spiral_data.hpp"         // create_spital_data
#include "tools/plot/decision_grid.hpp"    // grid_cells, plane_low, plane_high
#include "tools/plot/plot_options.hpp"     // parse_plot_options, usage_text
#include "tools/plot/replay_page.hpp"      // encode_grid, number_digits, detail::html_text, detail::json_string
#include "tools/plot/replay_recording.hpp" // level_scale, level_of, is_recorded_epoch
#include "tools/plot/svg_picture.hpp"      // class_colours, the map's placement
#include "tests/process.hpp"                // process::run
#include "tools/plot/tests/xml_tree.hpp"   // xml::parse_xml
#include "training_run.hpp"                // training::run_training and the run's constants

namespace {

namespace fs = std::filesystem;
using test_files::read_file;

constexpr std::uint32_t test_seed = 7;

struct Run_Settings {
    std::string threads = "1";               // OMP_NUM_THREADS of the program
    std::optional<rlim_t> file_size_limit;   // RLIMIT_FSIZE, to make writes fail as on a full disk
};

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder for one test's files: `work` is the program's working folder and holds
// nothing but what the program writes there; its standard streams go beside it.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::path(::testing::TempDir()) / "spiralnet_plot_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        base = pattern;
        fs::create_directory(work());
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    fs::path work() const { return base / "work"; }

    // Runs the program with the given arguments in work(). Threads that wait passively cost a
    // loaded machine nothing; the bytes never depend on it.
    process::Result run_plot(const std::vector<std::string>& arguments, const Run_Settings& settings = {}) const {
        process::Options options;
        options.arguments = arguments;
        options.variables = {{"OMP_NUM_THREADS", settings.threads}, {"OMP_WAIT_POLICY", "passive"}};
        options.working_directory = work().string();
        options.file_size_limit = settings.file_size_limit;
        return process::run(SPIRALNET_PLOT_PATH, options);
    }

private:
    fs::path base;
};

// The training set the program draws for a seed, drawn here in-process.
struct Training_Set {
    utils::Matrix<float> X;
    utils::Matrix<long> y;
};
Training_Set training_set_for(std::uint32_t seed) {
    utils::rng().seed(seed);
    Training_Set set;
    neural_networks::create_spital_data(training::points, training::classes, set.X, set.y);
    return set;
}

std::size_t parse_count(const std::string& text) {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used);
    if (used != text.size()) throw std::runtime_error("not a whole number: " + text);
    return value;
}

// ---------------------------------------------------------------------------------------------
// One seeded run, shared by the tests that read its picture.

class SeededPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = new Scratch();
        run = scratch->run_plot({"--seed", std::to_string(test_seed), "--out", "picture.svg", "--html", "page.html"},
                                {"4", std::nullopt});
        svg = read_file(scratch->work() / "picture.svg");
        page = read_file(scratch->work() / "page.html");
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(run.exit_status, 0) << run.err;
        ASSERT_EQ(run.err, "");
    }
    static xml::Element document() { return xml::parse_xml(svg); }

    static inline Scratch* scratch = nullptr;
    static inline process::Result run;
    static inline std::string svg;
    static inline std::string page;
};

TEST_F(SeededPicture, IsWellFormedSvgAndWithThePageTheOnlyFilesWritten) {
    xml::Element root;
    ASSERT_NO_THROW(root = document());
    EXPECT_EQ(root.name, "svg");
    EXPECT_EQ(root.attribute("xmlns"), "http://www.w3.org/2000/svg");
    // No temporary is left beside the files, which get the permissions of a new file.
    EXPECT_THAT(names_in(scratch->work()), ::testing::ElementsAre("page.html", "picture.svg"));
    for (const char* name : {"page.html", "picture.svg"}) {
        EXPECT_EQ(fs::status(scratch->work() / name).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
            << name;
    }
}

TEST_F(SeededPicture, PrintsTheLinesOfTheTrainingRunWithTheSameSeed) {
    omp_set_num_threads(1);  // the program ran with 4
    utils::rng().seed(test_seed);
    std::ostringstream expected;
    training::run_training(expected);
    EXPECT_EQ(run.out, expected.str());
    EXPECT_EQ(process::lines(run.out).size(), 12u);
}

TEST_F(SeededPicture, MarksEachTrainingPointAtItsPlaceInTheColourOfItsClass) {
    const Training_Set set = training_set_for(test_seed);
    const xml::Element root = document();
    const xml::Element* points = root.find_by_id("points");
    ASSERT_NE(points, nullptr);
    std::vector<const xml::Element*> circles;
    points->collect("circle", circles);
    ASSERT_EQ(circles.size(), training::points * training::classes);
    ASSERT_EQ(points->children.size(), circles.size());
    for (std::size_t i = 0; i < circles.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_EQ(circles[i]->attribute("fill"), plot::class_colours[static_cast<std::size_t>(set.y(i, 0))].strong);
        // Written with two decimals.
        const double x = plot::detail::map_x(plot::spiral_plane, static_cast<double>(set.X(i, 0)));
        const double y = plot::detail::map_y(plot::spiral_plane, static_cast<double>(set.X(i, 1)));
        EXPECT_NEAR(std::stod(circles[i]->attribute("cx")), x, 0.006);
        EXPECT_NEAR(std::stod(circles[i]->attribute("cy")), y, 0.006);
    }
}

// The regions, read back from the picture: the class of every cell.
struct Region_Run {
    std::size_t x, width;
    long cell_class;
};

// The class of every cell as the picture's region rectangles give it, checking on the way that
// they cover the grid once, row by row, and that neighbouring runs of a row differ in class.
std::vector<long> cell_classes_of_picture(const xml::Element& root) {
    const xml::Element* regions = root.find_by_id("regions");
    EXPECT_NE(regions, nullptr);
    if (regions == nullptr) return {};
    std::vector<std::vector<Region_Run>> rows(plot::grid_cells);
    std::size_t area = 0;
    for (const xml::Element& group : regions->children) {
        EXPECT_EQ(group.name, "g");
        long group_class = -1;
        for (std::size_t c = 0; c < training::classes; ++c) {
            if (group.attribute("fill") == plot::class_colours[c].light) group_class = static_cast<long>(c);
        }
        EXPECT_GE(group_class, 0) << "fill " << group.attribute("fill");
        if (group_class < 0) return {};
        EXPECT_FALSE(group.children.empty()) << "class " << group_class << " has no region";
        for (const xml::Element& rect : group.children) {
            EXPECT_EQ(rect.name, "rect");
            EXPECT_EQ(rect.attribute("height"), "1");
            const std::size_t row = parse_count(rect.attribute("y"));
            EXPECT_LT(row, plot::grid_cells);
            if (row >= plot::grid_cells) return {};
            const Region_Run run_of_cells{parse_count(rect.attribute("x")), parse_count(rect.attribute("width")),
                                          group_class};
            rows[row].push_back(run_of_cells);
            area += run_of_cells.width;
        }
    }
    EXPECT_EQ(area, plot::grid_cells * plot::grid_cells);

    std::vector<long> cell_classes(plot::grid_cells * plot::grid_cells, -1);
    for (std::size_t row = 0; row < plot::grid_cells; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        std::vector<Region_Run>& runs = rows[row];
        std::sort(runs.begin(), runs.end(), [](const Region_Run& a, const Region_Run& b) { return a.x < b.x; });
        std::size_t covered_to = 0;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].x, covered_to) << "a gap or an overlap";
            EXPECT_GT(runs[k].width, 0u);
            if (k > 0) {
                EXPECT_NE(runs[k].cell_class, runs[k - 1].cell_class) << "neighbouring runs left unmerged";
            }
            for (std::size_t c = runs[k].x; c < runs[k].x + runs[k].width; ++c) {
                if (c < plot::grid_cells) cell_classes[row * plot::grid_cells + c] = runs[k].cell_class;
            }
            covered_to = runs[k].x + runs[k].width;
        }
        EXPECT_EQ(covered_to, plot::grid_cells);
    }
    return cell_classes;
}

TEST_F(SeededPicture, RegionRectanglesCoverTheGridOnceAndMergeWholeRuns) {
    const std::vector<long> cell_classes = cell_classes_of_picture(document());
    ASSERT_EQ(cell_classes.size(), plot::grid_cells * plot::grid_cells);

    // The regions lie under the points the way the network learned them: nearly every training
    // point sits in a cell of its own class (the final training accuracy is 0.937 for this
    // seed). A map drawn upside down or transposed agrees for about a third.
    const Training_Set set = training_set_for(test_seed);
    const double cell_width = (plot::plane_high - plot::plane_low) / static_cast<double>(plot::grid_cells);
    std::size_t agreeing = 0;
    for (std::size_t i = 0; i < set.X.rows(); ++i) {
        const auto column = static_cast<std::size_t>((static_cast<double>(set.X(i, 0)) - plot::plane_low) / cell_width);
        const auto row = static_cast<std::size_t>((plot::plane_high - static_cast<double>(set.X(i, 1))) / cell_width);
        if (cell_classes[row * plot::grid_cells + column] == set.y(i, 0)) ++agreeing;
    }
    EXPECT_GE(agreeing, 270u);
}

TEST_F(SeededPicture, DrawsOneVertexPerEpochForBothCurves) {
    const xml::Element root = document();
    for (const char* id : {"loss-curve", "accuracy-curve"}) {
        SCOPED_TRACE(id);
        const xml::Element* curve = root.find_by_id(id);
        ASSERT_NE(curve, nullptr);
        const std::string path = curve->attribute("d");
        EXPECT_EQ(std::count(path.begin(), path.end(), 'M') + std::count(path.begin(), path.end(), 'L'),
                  static_cast<long>(training::epochs + 1));
    }
}

// Another run without the page, at the fixture's team size and at one thread: recording the
// page's frames classifies copies of the network between an epoch's forward and backward
// passes, and neither the training nor the picture may notice.
TEST_F(SeededPicture, IsTheSameBytesWithoutThePageAtFourAndOneThreads) {
    for (const char* threads : {"4", "1"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        Scratch other;
        const process::Result again =
            other.run_plot({"--seed", std::to_string(test_seed), "--out", "picture.svg"}, {threads, std::nullopt});
        ASSERT_EQ(again.exit_status, 0) << again.err;
        EXPECT_EQ(again.out, run.out);
        EXPECT_TRUE(read_file(other.work() / "picture.svg") == svg) << "the pictures differ";
        EXPECT_THAT(names_in(other.work()), ::testing::ElementsAre("picture.svg"));
    }
}

// The README shows docs/spiral.svg with the command that made it; the seed of these tests is
// that command's, so the picture in the repository stays the one the program draws.
TEST_F(SeededPicture, IsThePictureInTheRepository) {
    EXPECT_TRUE(read_file(SPIRALNET_DOCS_PICTURE) == svg)
        << SPIRALNET_DOCS_PICTURE << " is not what the program draws now; make it again with\n"
        << "  build/release/tools/plot/spiralnet_plot --seed " << test_seed << " --out docs/spiral.svg";
}

// ---------------------------------------------------------------------------------------------
// The replay page's data, read back as its script reads it.

nlohmann::json replay_data_of(const std::string& page) {
    const std::string start = "<script id=\"replay-data\" type=\"application/json\">";
    const std::size_t from = page.find(start);
    const std::size_t to = page.find("</script>", from);
    if (from == std::string::npos || to == std::string::npos) throw std::runtime_error("the page has no data block");
    return nlohmann::json::parse(page.substr(from + start.size(), to - from - start.size()));
}

// The cells of a frame from its runs; anything but whole runs over exactly `cells` cells throws.
std::vector<long> decode_class_grid(const std::string& text, const std::vector<long>* previous, std::size_t cells) {
    const std::string digits = plot::number_digits;
    const std::uint64_t codes = training::classes + 1;
    std::vector<long> result;
    std::uint64_t value = 0;
    for (const char character : text) {
        const std::size_t digit = digits.find(character);
        if (digit == std::string::npos) throw std::runtime_error(std::string("not a digit: ") + character);
        value = value * 32 + (digit & 31);
        if (digit >= 32) continue;
        const std::uint64_t code = value % codes;
        const std::size_t length = value / codes + 1;
        value = 0;
        const std::size_t at = result.size();
        if (at + length > cells) throw std::runtime_error("a run past the last cell");
        if (code < training::classes) {
            result.insert(result.end(), length, static_cast<long>(code));
        } else {
            if (previous == nullptr) throw std::runtime_error("an unchanged run in the first frame");
            result.insert(result.end(), previous->begin() + static_cast<long>(at),
                          previous->begin() + static_cast<long>(at + length));
        }
    }
    if (result.size() != cells) throw std::runtime_error(std::to_string(result.size()) + " cells");
    return result;
}

struct Encoding_Case {
    const char* name;
    std::optional<std::vector<long>> previous;
    std::vector<long> current;
    std::string text;  // empty: only the number of runs is checked
    std::size_t runs;
};
void PrintTo(const Encoding_Case& c, std::ostream* os) { *os << c.name; }

class ReplayEncoding : public ::testing::TestWithParam<Encoding_Case> {};

// Each run is one number (length - 1) * 4 + code, code 3 meaning "as before", in base-32
// digits of number_digits whose upper half marks "more digits follow".
TEST_P(ReplayEncoding, DecodesToTheGridInAsFewRunsAsItsChanges) {
    const Encoding_Case& c = GetParam();
    const std::vector<long>* previous = c.previous ? &*c.previous : nullptr;
    const std::string text = plot::encode_grid(previous, c.current, training::classes);
    if (!c.text.empty()) {
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(text.begin(), text.end(),
                                                     [](char d) { return std::string(plot::number_digits).find(d) < 32; })),
              c.runs);
    EXPECT_EQ(decode_class_grid(text, previous, c.current.size()), c.current);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayEncoding,
    ::testing::Values(
        Encoding_Case{"first_frame", std::nullopt, {0, 0, 2}, "EC", 2},
        Encoding_Case{"first_frame_alternating", std::nullopt, {0, 1, 2, 0, 1}, "ABCAB", 5},
        Encoding_Case{"whole_grid_of_one_class", std::nullopt, std::vector<long>(40000, 1), "k8nd", 1},
        Encoding_Case{"unchanged", std::vector<long>{0, 1, 2, 1, 0}, {0, 1, 2, 1, 0}, "T", 1},
        Encoding_Case{"one_cell_changed", std::vector<long>{0, 0, 0, 0, 0, 0}, {0, 0, 2, 0, 0, 0}, "HCL", 3},
        // A run of one class goes on over cells that happen to be as before.
        Encoding_Case{"changed_into_one_class", std::vector<long>{0, 2, 0, 2}, {2, 2, 2, 2}, "O", 1},
        Encoding_Case{"boundary_moved", std::vector<long>{0, 0, 0, 1, 1, 1}, {0, 0, 1, 1, 1, 1}, "HN", 2}),
    [](const ::testing::TestParamInfo<Encoding_Case>& case_info) { return std::string(case_info.param.name); });

// The frames are the recorded epochs, the first is the untrained network and the last the
// trained one, exactly as the picture draws it; the browser tests check what the page does
// with them.
TEST_F(SeededPicture, PageHoldsTheRecordedEpochsAndEndsWithThePicturesRegions) {
    const nlohmann::json data = replay_data_of(page);
    const nlohmann::json& frames = data.at("frames");
    std::vector<unsigned long> expected_epochs;
    for (unsigned long epoch = 0; epoch <= 50; ++epoch) expected_epochs.push_back(epoch);
    for (unsigned long epoch = 60; epoch <= 300; epoch += 10) expected_epochs.push_back(epoch);
    for (unsigned long epoch = 350; epoch <= training::epochs; epoch += 50) expected_epochs.push_back(epoch);
    ASSERT_EQ(frames.size(), expected_epochs.size() + 1);

    const std::size_t cells = plot::grid_cells * plot::grid_cells;
    std::vector<std::vector<long>> grids;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const bool last = i + 1 == frames.size();
        EXPECT_EQ(frames[i].at("label"), last ? "trained" : "epoch");
        EXPECT_EQ(frames[i].at("epoch").get<unsigned long>(), last ? training::epochs : expected_epochs[i]);
        ASSERT_NO_THROW(grids.push_back(
            decode_class_grid(frames[i].at("cells").get<std::string>(), grids.empty() ? nullptr : &grids.back(), cells)));
    }
    EXPECT_EQ(grids.back(), cell_classes_of_picture(document()));

    omp_set_num_threads(1);  // the program ran with 4; the classes are the same bits
    const Training_Set set = training_set_for(test_seed);
    model::Classifier untrained = training::spiral_classifier();
    untrained.initialize(training::input_width, training::classes, utils::rng());
    EXPECT_EQ(grids.front(), plot::classify_cells(untrained));
    EXPECT_NE(grids.front(), grids.back());
}

// Its size is measured in the README; what would grow it past its budget shows here.
TEST_F(SeededPicture, PageStaysUnderItsBudget) {
    EXPECT_LT(page.size(), 400u * 1000u);
}

// What the user's table brings (column names, class labels) is escaped for each place it lands.
TEST(ReplayText, IsEscapedForHtmlAndForTheScriptsData) {
    struct Case {
        std::string text, html, json;
    };
    const std::vector<Case> cases{
        {"plain words", "plain words", "\"plain words\""},
        {"</script><script>x()</script>", "&lt;/script&gt;&lt;script&gt;x()&lt;/script&gt;",
         "\"\\u003c/script\\u003e\\u003cscript\\u003ex()\\u003c/script\\u003e\""},
        {"<!-- a & \"b\" 'c'", "&lt;!-- a &amp; &quot;b&quot; &#39;c&#39;", "\"\\u003c!-- a \\u0026 \\\"b\\\" 'c'\""},
        {"back\\slash\ttab\nline", "back\\slash\ttab\nline", "\"back\\\\slash\\u0009tab\\u000aline\""},
        {"caf\xc3\xa9", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(plot::detail::html_text(c.text), c.html);
        EXPECT_EQ(plot::detail::json_string(c.text), c.json);
        EXPECT_EQ(nlohmann::json::parse(c.json).get<std::string>(), c.text);
    }
}

// A neuron's levels: off, then thirds of its scale, the peak rounded up to three digits.
TEST(ReplayLevels, AreOffOrAShareOfTheRoundedPeak) {
    struct Case {
        float peak;
        double scale;
    };
    for (const Case& c : std::vector<Case>{{0.0f, 0.0}, {1.0f, 1.0}, {11.26f, 11.3}, {0.0012341f, 0.00124}, {999.5f, 1000.0}}) {
        SCOPED_TRACE(c.peak);
        EXPECT_EQ(plot::level_scale(c.peak), c.scale);
        EXPECT_GE(plot::level_scale(c.peak), static_cast<double>(c.peak));
    }
    struct Level_Case {
        float activation;
        double scale;
        unsigned level;
    };
    for (const Level_Case& c : std::vector<Level_Case>{{0.0f, 3.0, 0}, {-0.0f, 3.0, 0}, {1e-30f, 3.0, 1}, {1.0f, 3.0, 1},
                                                       {1.5f, 3.0, 2}, {2.0f, 3.0, 2}, {2.5f, 3.0, 3}, {3.0f, 3.0, 3},
                                                       {1.0f, 0.0, 0}}) {
        SCOPED_TRACE(std::to_string(c.activation) + " of " + std::to_string(c.scale));
        EXPECT_EQ(plot::level_of(c.activation, c.scale, plot::neuron_levels), c.level);
    }
}

// A fit of any length gets about as many frames as the spiral's 1001 epochs, and its last epoch.
TEST(ReplayFrames, AreAboutAHundredForAFitOfAnyLength) {
    for (const unsigned long epochs : {1ul, 7ul, 1000ul, 1001ul, 5000ul, 100000ul}) {
        SCOPED_TRACE(epochs);
        unsigned long frames = 0;
        for (unsigned long epoch = 0; epoch < epochs; ++epoch) frames += plot::is_recorded_epoch(epoch, epochs) ? 1 : 0;
        EXPECT_LE(frames, 92ul);
        EXPECT_GE(frames, std::min(epochs, 51ul));  // every epoch of a short fit
        EXPECT_TRUE(plot::is_recorded_epoch(0, epochs));
        EXPECT_TRUE(plot::is_recorded_epoch(epochs - 1, epochs));
    }
}

// ---------------------------------------------------------------------------------------------
// The command line.

TEST(PlotOptions, AcceptsTheWholeRangeOfSeedsAndBothForms) {
    struct Case {
        std::vector<const char*> arguments;
        std::optional<std::uint32_t> seed;
        std::string out;
        std::optional<std::string> html;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt, "spiral.svg", std::nullopt},
        {{"--seed", "0"}, 0u, "spiral.svg", std::nullopt},
        {{"--seed", "4294967295"}, 4294967295u, "spiral.svg", std::nullopt},
        {{"--seed", "007"}, 7u, "spiral.svg", std::nullopt},
        {{"--seed=42", "--out=a.svg", "--html=a.html"}, 42u, "a.svg", "a.html"},
        {{"--html", "p.html"}, std::nullopt, "spiral.svg", "p.html"},
        // the last one counts
        {{"--seed", "1", "--out", "a.svg", "--seed", "2", "--html", "a", "--html", "b"}, 2u, "a.svg", "b"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"spiralnet_plot"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(::testing::PrintToString(argv));
        const plot::Plot_Options options = plot::parse_plot_options(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(options.seed, c.seed);
        EXPECT_EQ(options.out, c.out);
        EXPECT_EQ(options.html, c.html);
        EXPECT_FALSE(options.help);
    }
}

TEST(PlotCommandLine, HelpPrintsTheUsageAndNothingElse) {
    Scratch scratch;
    const process::Result result = scratch.run_plot({"--help", "--no-such-option"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, plot::usage_text());
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(names_in(scratch.work()), ::testing::IsEmpty());
}

struct Rejected_Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};
void PrintTo(const Rejected_Case& c, std::ostream* os) { *os << c.name; }

class PlotRejects : public ::testing::TestWithParam<Rejected_Case> {};

// Exit 2 with one line on standard error, before any training (nothing on standard output)
// and without a file, not even the default spiral.svg in the working folder.
TEST_P(PlotRejects, WithOneLineAndStatusTwoBeforeTraining) {
    Scratch scratch;
    const process::Result result = scratch.run_plot(GetParam().arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err, "spiralnet_plot: " + GetParam().message + " (see --help)\n");
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(names_in(scratch.work()), ::testing::IsEmpty());
}

std::string seed_mistake(const std::string& text) {
    return "--seed: '" + text + "' is not a decimal number from 0 to 4294967295";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotRejects,
    ::testing::Values(Rejected_Case{"unknown_option", {"--sed", "7"}, "unknown option '--sed'"},
                      Rejected_Case{"short_option", {"-s", "7"}, "unknown option '-s'"},
                      Rejected_Case{"stray_argument", {"picture.svg"}, "unexpected argument 'picture.svg'"},
                      Rejected_Case{"seed_without_value", {"--out", "a.svg", "--seed"}, "--seed: 1 required N missing"},
                      Rejected_Case{"out_without_value", {"--out"}, "--out: 1 required FILE missing"},
                      Rejected_Case{"html_without_value", {"--html"}, "--html: 1 required FILE missing"},
                      Rejected_Case{"empty_out", {"--out", ""}, "--out: the file name is empty"},
                      Rejected_Case{"empty_html", {"--html", ""}, "--html: the file name is empty"},
                      Rejected_Case{"out_names_a_folder", {"--out", "pictures/"}, "--out: 'pictures/' names a folder, not a file"},
                      Rejected_Case{"page_over_the_picture",
                                    {"--out", "run.svg", "--html", "./run.svg"},
                                    "--out and --html name the same file 'run.svg'"},
                      Rejected_Case{"negative_seed", {"--seed", "-1"}, seed_mistake("-1")},
                      Rejected_Case{"seed_2_to_the_32", {"--seed", "4294967296"}, seed_mistake("4294967296")},
                      Rejected_Case{"seed_of_20_digits", {"--seed", "99999999999999999999"},
                                    seed_mistake("99999999999999999999")},
                      Rejected_Case{"trailing_garbage", {"--seed", "12abc"}, seed_mistake("12abc")},
                      Rejected_Case{"empty_seed", {"--seed", ""}, seed_mistake("")},
                      Rejected_Case{"attached_empty_seed", {"--seed="}, "--seed: 1 required N missing"},
                      Rejected_Case{"leading_space", {"--seed", " 7"}, seed_mistake(" 7")},
                      Rejected_Case{"plus_sign", {"--seed", "+7"}, seed_mistake("+7")},
                      Rejected_Case{"hexadecimal", {"--seed", "0x10"}, seed_mistake("0x10")},
                      Rejected_Case{"exponent", {"--seed", "1e3"}, seed_mistake("1e3")},
                      Rejected_Case{"bad_seed_before_help", {"--seed", "x", "--help"}, seed_mistake("x")},
                      Rejected_Case{"missing_value_after_help", {"--help", "--out"}, "--out: 1 required FILE missing"}),
    [](const ::testing::TestParamInfo<Rejected_Case>& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------------------------
// A picture or page that cannot be written: status 1, one line, and no file left behind; a file
// that was there before stays as it was. An output whose folder is missing or which is a folder
// is found before the training (no report lines); a write that fails (a full disk) after it. The
// two files are put in place together, so a page that cannot be written leaves the picture as
// it was too.

struct Unwritable_Case {
    const char* name;
    std::string out;                                    // relative to the working folder
    std::string html;                                   // none if empty
    std::function<void(const fs::path& work)> prepare;  // what the folder holds before the run
    std::optional<rlim_t> file_size_limit;
    std::string error_part;  // a piece of the message
    std::map<std::string, std::string> files_after;  // name -> content ("" for a folder)
};
void PrintTo(const Unwritable_Case& c, std::ostream* os) { *os << c.name; }

class PlotCannotWrite : public ::testing::TestWithParam<Unwritable_Case> {};

TEST_P(PlotCannotWrite, FailsWithStatusOneAndLeavesNoPartialFile) {
    const Unwritable_Case& c = GetParam();
    Scratch scratch;
    if (c.prepare) c.prepare(scratch.work());
    std::vector<std::string> arguments{"--seed", std::to_string(test_seed), "--out", c.out};
    if (!c.html.empty()) arguments.insert(arguments.end(), {"--html", c.html});
    const process::Result result = scratch.run_plot(arguments, {"1", c.file_size_limit});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    const std::string failed = c.html.empty() ? c.out : c.html;
    EXPECT_THAT(result.err, ::testing::StartsWith("spiralnet_plot: cannot write " + failed + ": "));
    EXPECT_THAT(result.err, ::testing::HasSubstr(c.error_part));
    EXPECT_EQ(process::lines(result.out).size(), c.file_size_limit ? 12u : 0u);

    // A long content (a left-over picture) is shown by its size, so a failure stays readable.
    std::map<std::string, std::string> files;
    for (const std::string& name : names_in(scratch.work())) {
        const fs::path path = scratch.work() / name;
        const std::string content = fs::is_directory(path) ? "" : read_file(path);
        files[name] = content.size() <= 100 ? content : std::to_string(content.size()) + " bytes";
        if (fs::is_directory(path)) {
            EXPECT_THAT(names_in(path), ::testing::IsEmpty());
        }
    }
    EXPECT_EQ(files, c.files_after);
}

void make_folder(const fs::path& work) { fs::create_directory(work / "sub"); }
void make_old_picture(const fs::path& work) { std::ofstream(work / "picture.svg") << "old picture\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, PlotCannotWrite,
    ::testing::Values(
        Unwritable_Case{"missing_folder", "no-such-folder/picture.svg", "", nullptr, std::nullopt,
                        "No such file or directory", {}},
        Unwritable_Case{"under_proc", "/proc/picture.svg", "", nullptr, std::nullopt, "/proc/picture.svg", {}},
        Unwritable_Case{"target_is_a_folder", "sub", "", make_folder, std::nullopt, "it is a folder", {{"sub", ""}}},
        // A limit on the file size fails the writes as a full disk would.
        Unwritable_Case{"write_fails",
                        "picture.svg",
                        "",
                        make_old_picture,
                        rlim_t{16384},
                        "File too large",
                        {{"picture.svg", "old picture\n"}}},
        Unwritable_Case{"page_in_missing_folder", "picture.svg", "no-such-folder/page.html", make_old_picture,
                        std::nullopt, "No such file or directory", {{"picture.svg", "old picture\n"}}},
        // The page (about 110 kB) is larger than the limit.
        Unwritable_Case{"page_write_fails",
                        "picture.svg",
                        "page.html",
                        make_old_picture,
                        rlim_t{90000},
                        "File too large",
                        {{"picture.svg", "old picture\n"}}}),
    [](const ::testing::TestParamInfo<Unwritable_Case>& case_info) { return std::string(case_info.param.name); });

}  // namespace
