// spiralnet against input made to break it: sizes far beyond any table or network, devices that
// never end, text that is not UTF-8, model files with a key twice or a scale that would carry
// every row beyond the float range, stale temporaries and private model files. Each case is one
// process, with its exact status and message, and what the folder holds afterwards.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/files.hpp"    // read_file, write_file
#include "tests/process.hpp"  // process::run

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

// Both paths are fixed when the tests are built; the tests pass the table to the program and write
// only to temporary folders of their own.
const std::string spiralnet = SPIRALNET_PATH;
const std::string iris = std::string(SPIRALNET_DATA_DIR) + "/iris.csv";

// One run of the program and what must follow from it. With a nonzero status, err is compared in
// full; with status 0 it is not compared, and the loop only requires that no message with the
// program's prefix appears.
struct Hostile_Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;                                   // the whole of standard error
    // The empty default lets a case leave it out; the loop tests it before calling, since calling
    // an empty std::function throws.
    std::function<void(const fs::path&)> check_after{};  // what the folder holds, when set
};

// Moves both the access and the modification time of the file back by the given number of seconds.
// The ASSERT returns from this helper alone: a failure is recorded, but the calling test goes on.
void set_age(const fs::path& file, std::time_t seconds) {
    const std::time_t then = std::time(nullptr) - seconds;
    const timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(Hostile_Input, IsRefusedWithOneLineOrGivesTheSoundResult) {
    // An array, not a pointer to a literal, because mkdtemp writes the folder's name over the X's.
    char pattern[] = "/tmp/spiralnet-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const auto at = [&folder](const std::string& name) { return (folder / name).string(); };

    // A model of iris, and copies of it spoiled in one place each.
    process::Options options = process::with_arguments({"fit", iris, "--model", at("m.json"), "--epochs", "5", "--seed", "1"});
    options.variables = {{"OMP_NUM_THREADS", "1"}};
    ASSERT_EQ(process::run(spiralnet, options).exit_status, 0);
    // Kept as text for two uses: the spoiled copies are made from it, and every case ends by
    // comparing m.json with it.
    const std::string model = read_file(at("m.json"));
    nlohmann::json tiny_scale = nlohmann::json::parse(model);
    // Positive, yet far below the smallest normal float (about 1.18e-38), so a check for greater
    // than zero alone would let it through.
    tiny_scale["standardization"]["scale"][0] = 1e-45;
    write_file(at("tiny-scale.json"), tiny_scale.dump());
    std::string twice = model;
    // Replacing zero characters inserts the second key just before "seed". This is done on the
    // text because a parsed object holds each key only once.
    twice.replace(twice.find("\"seed\""), 0, "\"class_labels\": [\"virginica\", \"versicolor\", \"setosa\"], ");
    write_file(at("twice.json"), twice);

    // 200000 rows over 100000 labels: c5, for example, stands in rows 5 and 100005. Rows times
    // classes is 2 x 10^10, beyond 2^32 (4294967296), though neither number is large by itself.
    std::string many_classes = "a,b,label\n";
    // Each class twice: not so many that the labels read as a continuous target.
    for (int r = 0; r < 200000; ++r) many_classes += std::to_string(r % 7) + ",1,c" + std::to_string(r % 100000) + "\n";
    write_file(at("many-classes.csv"), many_classes);
    // Names c0 to c1048576, which is 2^20 + 1 columns, one more than the limit. The message counts
    // from 1, so it names column 1048577.
    std::string wide = "c0";
    for (int c = 1; c <= (1 << 20); ++c) wide += ",c" + std::to_string(c);
    write_file(at("wide.csv"), wide + "\n");
    // Twenty names, to show that the message lists the first eight and then gives the count. The
    // row below has nineteen ones and a label, so its width matches the header.
    std::string twenty = "c1";
    for (int c = 2; c <= 20; ++c) twenty += ",c" + std::to_string(c);
    std::string row;
    for (int c = 1; c < 20; ++c) row += "1,";
    write_file(at("twenty.csv"), twenty + "\n" + row + "x\n");
    // \xC3 opens a two-byte UTF-8 sequence, but the parenthesis cannot continue one. It also ends
    // the hex escape in this literal, which a hex digit would extend.
    write_file(at("not-utf8.csv"), "a,b,label\n1,2,x\n3,4,\xC3(\n");
    // Reading +-1 as the number -1 would merge the two labels into one class; the case below
    // expects both.
    write_file(at("signs.csv"), "a,label\n1,+-1\n2,-1\n1.5,+-1\n2.5,-1\n");
    // 3e38 still fits a float, whose largest value is about 3.4e38, so the field itself can be
    // read. Dividing by a scale under about 0.88 takes it out of range. The first row is ordinary,
    // so the message must point to data row 2.
    write_file(at("beyond.csv"), "sepal_length,sepal_width,petal_length,petal_width\n5,3,1,0.2\n3e38,1,1,1\n");
    write_file(at("private.json"), model);
    // Set before the case that trains over this file: its check wants the new model to have the
    // same permissions.
    fs::permissions(at("private.json"), fs::perms(0600));
    write_file(at(".private.json.Ab12Cd.partial"), "{\"format\": ");  // left by a crash two days ago
    set_age(at(".private.json.Ab12Cd.partial"), 2 * 24 * 3600);
    // Same name pattern as the file above but a fresh time, so age is what tells them apart: the
    // old one must go and this one must stay.
    write_file(at(".private.json.Ef34Gh.partial"), "{\"format\": ");  // a write running now

    // Reads the file when called, so it belongs in a check_after, once the program has written the
    // model.
    const auto classes_of = [&at](const char* file) {
        return nlohmann::json::parse(read_file(at(file)))["class_labels"].get<std::vector<std::string>>();
    };
    // The cases run in this order and share one folder. In the first, 10000000 x 1000 is 10^10; in
    // 32 bits that product would wrap to 1410065408 and pass the limit. /dev/zero never gives a
    // separator or a line end, so only the field limit stops it as a table, while the JSON parser
    // takes its first zero byte as the end of input.
    const Hostile_Case cases[] = {
        {"a spiral of 10^10 points", {"spiral", "--points", "10000000", "--classes", "1000"}, 1,
         "spiralnet: create_spital_data: points x classes: 10000000 x 1000 elements, more than the limit of 2^32\n"},
        {"100,000 classes at full batch", {"fit", at("many-classes.csv"), "--model", at("out.json")}, 1,
         "spiralnet: Classifier: layer 2's output: 200000 x 100000 elements, more than the limit of 2^32\n"},
        {"/dev/zero as a table", {"fit", "/dev/zero", "--model", at("out.json")}, 1,
         "spiralnet: /dev/zero:1: column 1: a field longer than the limit of 1 MiB\n"},
        {"/dev/zero as a model", {"predict", "--model", "/dev/zero", iris}, 1,
         "spiralnet: /dev/zero: not JSON: parse error at line 1, column 1: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal\n"},
        {"a header of 2^20 + 1 columns", {"fit", at("wide.csv"), "--model", at("out.json")}, 1,
         "spiralnet: " + at("wide.csv") + ":1: column 1048577: more than the limit of 1048576 columns\n"},
        {"a missing column among twenty", {"fit", at("twenty.csv"), "--model", at("out.json"), "--label", "kind"}, 1,
         "spiralnet: " + at("twenty.csv") + ": no column named 'kind' (columns: c1, c2, c3, c4, c5, c6, c7, c8, ... (20 in all))\n"},
        {"a label that is not UTF-8", {"fit", at("not-utf8.csv"), "--model", at("out.json")}, 1,
         "spiralnet: " + at("not-utf8.csv") + ":3: column 'label' (3): the label '\\xC3(' is not UTF-8 text\n"},
        {"a row beyond the float range once standardised", {"predict", "--model", at("m.json"), at("beyond.csv")}, 1,
         "spiralnet: " + at("beyond.csv") + ": data row 2, column 'sepal_length': not a finite number once standardised\n"},
        {"a scale of 1e-45", {"evaluate", "--model", at("tiny-scale.json"), iris}, 1,
         "spiralnet: " + at("tiny-scale.json") + ": standardization.scale[0]: not a positive normal float\n"},
        {"class labels twice", {"predict", "--model", at("twice.json"), iris}, 1,
         "spiralnet: " + at("twice.json") + ": class_labels: the key appears twice\n"},
        {"+-1 is not -1", {"fit", at("signs.csv"), "--model", at("signs.json"), "--epochs", "2", "--validation-fraction", "0"}, 0,
         "", [&](const fs::path&) { EXPECT_EQ(classes_of("signs.json"), (std::vector<std::string>{"+-1", "-1"})); }},
        {"a private model and a crash's temporary", {"fit", iris, "--model", at("private.json"), "--epochs", "2"}, 0, "",
         [&](const fs::path& in) {
             EXPECT_EQ(fs::status(in / "private.json").permissions(), fs::perms(0600));
             EXPECT_FALSE(fs::exists(in / ".private.json.Ab12Cd.partial"));
             EXPECT_TRUE(fs::exists(in / ".private.json.Ef34Gh.partial"));
         }},
    };
    for (const Hostile_Case& c : cases) {
        SCOPED_TRACE(c.name);
        process::Options run = process::with_arguments(c.arguments);
        run.variables = {{"OMP_NUM_THREADS", "1"}};
        const process::Result result = process::run(spiralnet, run);
        EXPECT_EQ(result.exit_status, c.status);
        if (c.status == 0) {
            // Other output on standard error is allowed for a run that succeeds.
            EXPECT_EQ(result.err.find("spiralnet: "), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err, c.err);
        }
        // The refused fits name out.json as their model and no successful case writes it, so it
        // must be absent after every case.
        EXPECT_FALSE(fs::exists(folder / "out.json")) << "no model from a refusal";
        EXPECT_EQ(read_file(folder / "m.json"), model);
        if (c.check_after) c.check_after(folder);
    }
    fs::remove_all(folder);
}

// A model file of more values than the memory the program is given can hold: a member the
// program does not read costs it nothing, and one it reads ends it with one line, not an abort.
TEST(Hostile_Input, AModelFileBeyondTheMemoryGivenIsRefusedInOneLine) {
    if (process::under_address_sanitizer || process::under_thread_sanitizer) {
        GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit";
    }
    char pattern[] = "/tmp/spiralnet-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const auto at = [&folder](const std::string& name) { return (folder / name).string(); };
    process::Options options = process::with_arguments({"fit", iris, "--model", at("m.json"), "--epochs", "5", "--seed", "1"});
    ASSERT_EQ(process::run(spiralnet, options).exit_status, 0);
    const std::string model = read_file(at("m.json"));
    std::string zeros;  // 2^24 values: a quarter of a GiB as the parser's tree
    // Each value brings its own comma, so the run can go in front of a further element: the
    // closing 0 in one file, the first real weight in the other.
    for (int i = 0; i < (1 << 24); ++i) zeros += "0,";
    // The model's opening brace is dropped and written anew with the extra member first, so the
    // rest of the text still completes the object.
    write_file(at("unread.json"), "{\"extra\": [" + zeros + "0]," + model.substr(model.find('{') + 1));
    // The position just after the bracket of the first weights array, which is why the expected
    // message names layers[0].
    const std::size_t weights = model.find("\"weights\": [") + std::string("\"weights\": [").size();
    write_file(at("read.json"), model.substr(0, weights) + zeros + model.substr(weights));

    // 200 MiB lies between the two costs: the text of 2^24 values takes 32 MiB at two bytes each,
    // their tree 256 MiB.
    const rlim_t limit = rlim_t{200} << 20;
    for (const char* command : {"inspect", "predict"}) {
        SCOPED_TRACE(command);
        const auto run = [&](const std::string& file) {
            process::Options limited = process::with_arguments(
                std::string(command) == "inspect" ? std::vector<std::string>{"inspect", file}
                                                  : std::vector<std::string>{"predict", "--model", file, iris});
            limited.address_space_limit = limit;
            return process::run(spiralnet, limited);
        };
        const process::Result unread = run(at("unread.json"));
        EXPECT_EQ(unread.exit_status, 0) << unread.err;
        EXPECT_EQ(unread.err, "");
        const process::Result read = run(at("read.json"));
        EXPECT_EQ(read.exit_status, 1);
        // The index where memory runs out is not fixed, so any digits match; the rest of the line
        // must match whole.
        EXPECT_THAT(read.err, testing::MatchesRegex("spiralnet: " + at("read.json") +
                                                     ": layers\\[0\\]\\.weights\\[[0-9]+\\]: out of memory\n"));
    }
    fs::remove_all(folder);
}

}  // namespace
