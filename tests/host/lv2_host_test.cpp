// plughost with LV2 plug-ins that Debian ships (zam-plugins, Ardour's own),
// found through lilv by URI or bundle folder. ZamCompX2 is built from the
// same code for VST 2.4 and LV2, so its two renders must agree to the bit:
// that proves the ports, the control values and the block calls.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_test_util.h"

namespace {

using namespace brimtone::test;

// Each test starts plughost as a process of its own through runHost and judges it by exit status,
// captured text and the files it leaves. Info runs are parsed as JSON or searched as text; render
// runs send one generated WAV through the LV2 and the VST 2.4 build and compare the decoded
// samples; the rejection tests feed broken or absent bundles and check the error line. The tests
// share just the constants and the installed plug-ins: every run gets a fresh TempDir, so their
// order does not matter. What a machine or build lacks leads to a skip, not a failure.
const std::string kZamUri = "urn:zamaudio:ZamCompX2";
const std::string kZamBundle = "/usr/lib/lv2/ZamCompX2.lv2";
const std::string kZamVst2 = "/usr/lib/vst/ZamCompX2-vst.so";

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would run on. The caller supplies the closing semicolon.
#define REQUIRE_ZAM_LV2()                                                                  \
    if (!fs::exists(kZamBundle)) GTEST_SKIP() << kZamBundle << " is not installed"

TEST(Lv2Info, UriAndBundleDescribeTheSamePorts) {
    REQUIRE_ZAM_LV2();
    TempDir dir;
    nlohmann::json seen[2];
    const std::string ways[2] = {kZamUri, kZamBundle + "/"};
    for (int k = 0; k < 2; ++k) {
        const RunResult r = runHost({"info", ways[k], "--json"}, dir);
        // A fatal check, because parse below throws on text that is not JSON, and the error text
        // would then be lost.
        ASSERT_EQ(r.status, 0) << r.err;
        seen[k] = nlohmann::json::parse(r.out);
        // The path entry is left out of the comparison, so the two runs may differ there and
        // nowhere else.
        seen[k].erase("path");
    }
    EXPECT_EQ(seen[0], seen[1]);
    const nlohmann::json& info = seen[0];
    EXPECT_EQ(info["format"], "LV2");
    EXPECT_EQ(info["name"], "ZamCompX2");
    EXPECT_EQ(info["vendor"], "Damien Zammit");
    EXPECT_EQ(info["inputs"], 3);  // left, right and the sidechain
    EXPECT_EQ(info["outputs"], 2);
    EXPECT_EQ(info["precisions"], nlohmann::json::array({32}));
    // The control inputs, in port order; the two meters are outputs.
    const std::vector<std::string> names = {"Attack", "Release", "Knee", "Ratio", "Threshold",
                                            "Makeup", "Slew", "Stereo Detection", "Sidechain"};
    // Fatal, since info is const and indexing a const JSON array past its end is undefined.
    ASSERT_EQ(info["parameters"].size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(info["parameters"][i]["name"], names[i]);
    // Attack runs from 0.1 to 100 ms with 10 as default.
    EXPECT_EQ(info["parameters"][0]["display"], "10");
    // The value is the position within the range, while the display is the plain number: (10 -
    // 0.1) / (100 - 0.1) is about 0.0991. The float comparison allows for the last few bits.
    EXPECT_FLOAT_EQ(info["parameters"][0]["value"].get<float>(), (10.0f - 0.1f) / (100.0f - 0.1f));
    EXPECT_EQ(info["parameters"][7]["display"], "off");
    std::vector<std::string> ports;
    std::map<std::string, std::string> facts;
    for (const auto& d : info["details"]) {
        const std::string label = d["label"];
        // rfind with position 0 is a starts-with test. Labels indented by two spaces are port
        // lines, kept in order; the others go into the map, where a repeated label keeps its last
        // text.
        if (label.rfind("  ", 0) == 0) {
            ports.push_back(d["text"]);
        } else {
            facts[label] = d["text"];
        }
    }
    // Indexing the map with an absent label yields an empty string, so a missing fact fails its
    // comparison instead of throwing.
    EXPECT_EQ(facts["URI"], kZamUri);
    EXPECT_EQ(facts["Class"], "Compressor Plugin");
    // Its lv2:minorVersion is odd: LV2 reads that as a development version,
    // and hosts are to say so. With no doap:revision, the version is that.
    EXPECT_EQ(facts["LV2 version"], "3.0 (a development version)");
    EXPECT_EQ(info["version"], "3.0");
    // 3 audio inputs, 2 audio outputs, 9 controls and 2 meters make 16. The controls therefore
    // start at index 5 and the meters at 5 + 9 = 14, which the checks below rely on.
    ASSERT_EQ(ports.size(), 16u);
    EXPECT_EQ(ports[2], "audio in lv2_sidechain_in \"Sidechain Input\"");
    EXPECT_EQ(ports[5], "control in att \"Attack\" 0.1 to 100, default 10");
    EXPECT_EQ(ports[14], "control out gr \"Gain Reduction\" 0 to 20, default 0");
}

TEST(Lv2Info, ABundleNamedByPathWinsOverTheInstalledCopy) {
    REQUIRE_ZAM_LV2();
    TempDir dir;
    const fs::path copy = dir / "ZamCompX2.lv2";
    // The copy declares the same URI as the installed bundle, so the reported bundle location is
    // what tells the two apart.
    fs::copy(kZamBundle, copy, fs::copy_options::recursive);
    const RunResult r = runHost({"info", copy.string(), "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json info = nlohmann::json::parse(r.out);
    std::string bundle;
    for (const auto& d : info["details"]) {
        if (d["label"] == "Bundle") bundle = d["text"];
    }
    EXPECT_EQ(bundle, "file://" + copy.string() + "/");
}

// One comparison: block goes to --block, and every entry of settings gets a --set of its own. The
// name becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
struct CrossCase {
    const char* name;
    int block;
    std::vector<std::string> settings;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const CrossCase& c, std::ostream* os) { *os << c.name; }

class Lv2RenderMatchesVst2 : public ::testing::TestWithParam<CrossCase> {};

TEST_P(Lv2RenderMatchesVst2, BitForBit) {
    REQUIRE_ZAM_LV2();
    if (!fs::exists(kZamVst2)) GTEST_SKIP() << kZamVst2 << " is not installed";
    const CrossCase& c = GetParam();
    TempDir dir;
    const fs::path in = dir / "in.wav";
    // 30011 frames end in a short block: 58 x 512 leaves 315 and 38 x 777 leaves 485, so both
    // builds must handle a partial last call alike.
    writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {testSignal(30011, 0), testSignal(30011, 1)});
    std::vector<std::string> options = {"--block", std::to_string(c.block)};
    for (const std::string& s : c.settings) {
        options.push_back("--set");
        options.push_back(s);
    }
    const std::vector<AudioFile> renders = renderThroughEach({kZamUri, kZamVst2}, in, options, dir);
    // A failed run leaves the list short, so this guards the indexing below; index 0 is LV2 and 1
    // is VST 2.4, in the order passed.
    ASSERT_EQ(renders.size(), 2u);
    ASSERT_EQ(renders[0].info.frames, 30011);
    ASSERT_EQ(renders[0].channels.size(), 2u);
    // Vector equality includes the sizes, so a differing channel or frame count fails here too.
    EXPECT_EQ(renders[0].channels, renders[1].channels);
    // The compressor changed the signal: the comparison is not of two copies.
    const AudioFile input = readAudio(in);
    EXPECT_NE(renders[0].channels, input.channels);
}

// The last case picks parameters by index, counted from 0 as info lists them: 4 is Threshold, 3
// Ratio and 7 Stereo Detection.
INSTANTIATE_TEST_SUITE_P(
    ZamCompX2, Lv2RenderMatchesVst2,
    ::testing::Values(CrossCase{"threshold_block_512", 512, {"Threshold=0.6"}},
                      CrossCase{"threshold_makeup_block_1", 1, {"Threshold=0.5", "Makeup=0.5"}},
                      CrossCase{"by_index_block_777", 777, {"4=0.25", "3=1", "7=1"}}),
    [](const ::testing::TestParamInfo<CrossCase>& p) { return std::string(p.param.name); });

#ifdef BRIMTONE_LV2_BUNDLE
// Both branches define the constant, so the tests using it compile in every build and decide at
// run time whether to skip.
const std::string kBrimtoneLv2 = BRIMTONE_LV2_BUNDLE;
#else
const std::string kBrimtoneLv2;
#endif
const std::string kBrimtoneVst2 = BRIMTONE_PLUGIN_PATH;

TEST(BrimtoneLv2, InfoShowsTheOneParameter) {
    if (kBrimtoneLv2.empty()) GTEST_SKIP() << "this build has no Brimtone LV2 bundle";
    TempDir dir;
    const RunResult r = runHost({"info", kBrimtoneLv2, "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json info = nlohmann::json::parse(r.out);
    EXPECT_EQ(info["name"], "Brimtone");
    EXPECT_EQ(info["vendor"], "marrowlynx");
    // The release, as every other format tells it (the project's
    // doap:revision), and the LV2 version it maps to: a release's, with even
    // numbers and a minor version that is not 0.
    EXPECT_EQ(info["version"], "1.0.0");
    // Asking the CLAP build as well ties the formats to each other, not just to the literal above,
    // which has to follow each release.
    const RunResult clap = runHost({"info", BRIMTONE_CLAP_PATH, "--json"}, dir);
    ASSERT_EQ(clap.status, 0) << clap.err;
    EXPECT_EQ(info["version"], nlohmann::json::parse(clap.out)["version"]);
    std::string lv2Version;
    for (const auto& d : info["details"]) {
        if (d["label"] == "LV2 version") lv2Version = d["text"];
    }
    // The text is minor version, dot, micro version: 200 is even and not 0, where the compressor's
    // 3.0 has an odd minor version.
    EXPECT_EQ(lv2Version, "200.0");
    EXPECT_EQ(info["inputs"], 2);
    EXPECT_EQ(info["outputs"], 2);
    EXPECT_EQ(info["precisions"], nlohmann::json::array({32}));
    ASSERT_EQ(info["parameters"].size(), 1u);
    EXPECT_EQ(info["parameters"][0]["name"], "Dry/Wet");
    EXPECT_EQ(info["parameters"][0]["value"], 0.0);
}

struct BrimtoneCase {
    const char* name;
    int block;
    const char* setting;
};

void PrintTo(const BrimtoneCase& c, std::ostream* os) { *os << c.name; }

class BrimtoneLv2MatchesVst2 : public ::testing::TestWithParam<BrimtoneCase> {};

// The same Dry/Wet values and blocks through both builds, 32-bit: the same bits.
TEST_P(BrimtoneLv2MatchesVst2, BitForBit) {
    if (kBrimtoneLv2.empty()) GTEST_SKIP() << "this build has no Brimtone LV2 bundle";
    const BrimtoneCase& c = GetParam();
    TempDir dir;
    const fs::path in = dir / "in.wav";
    // 20011 is no multiple of 64, 333 or 4096, so those cases end in short blocks of 43, 31 and
    // 3627 frames.
    writeAudio<float>(in, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {testSignal(20011, 0), testSignal(20011, 1)});
    // Float output keeps the 32-bit results as they are; a coarser sample type could round a small
    // difference away.
    const std::vector<AudioFile> renders = renderThroughEach(
        {kBrimtoneLv2, kBrimtoneVst2}, in, {"--block", std::to_string(c.block), "--set", c.setting, "--format", "float"},
        dir);
    ASSERT_EQ(renders.size(), 2u);
    ASSERT_EQ(renders[0].info.frames, 20011);
    EXPECT_EQ(renders[0].channels, renders[1].channels);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BrimtoneLv2MatchesVst2,
    ::testing::Values(BrimtoneCase{"dry_block_64", 64, "Dry/Wet=0"}, BrimtoneCase{"mix_block_1", 1, "Dry/Wet=0.625"},
                      BrimtoneCase{"mix_block_333", 333, "Dry/Wet=0.625"},
                      BrimtoneCase{"wet_block_4096_by_index", 4096, "0=1"}),
    [](const ::testing::TestParamInfo<BrimtoneCase>& p) { return std::string(p.param.name); });

TEST(Lv2Render, RefusesSixtyFourBits) {
    REQUIRE_ZAM_LV2();
    TempDir dir;
    const RunResult r = runHost({"render", kZamUri, (dir / "out.wav").string(), "--precision", "64"}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("does not offer 64-bit processing"), std::string::npos) << r.err;
    // A refused run must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

class Lv2Validate : public ::testing::TestWithParam<const char*> {};

TEST_P(Lv2Validate, PassesTheFormatNeutralChecks) {
    REQUIRE_ZAM_LV2();
    TempDir dir;
    const RunResult r = runHost({"validate", GetParam()}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each check is looked for by name because the exit status is not enough: a skipped check,
    // such as the 64-bit one below, still leaves it at 0.
    for (const char* check : {"open and close many instances", "hostile input samples", "state save and restore",
                              "parameter values and display texts", "no allocation on the audio thread",
                              "closing an instance releases what it holds"}) {
        EXPECT_NE(r.out.find(std::string("PASS  ") + check), std::string::npos) << check << '\n' << r.out;
    }
    // 64-bit is reported as unsupported, not failed.
    EXPECT_NE(r.out.find("SKIP  64-bit processing"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Debian, Lv2Validate, ::testing::Values("urn:zamaudio:ZamCompX2", "urn:ardour:a-comp#stereo"));
#ifdef BRIMTONE_LV2_BUNDLE
// A second instantiation of the same suite needs its own prefix; it is separate because the macro
// exists just in builds with the bundle.
INSTANTIATE_TEST_SUITE_P(Brimtone, Lv2Validate, ::testing::Values(BRIMTONE_LV2_BUNDLE));
#endif

// A bundle of several plug-ins gives its first (by URI), or the one named
// after a '#'.
TEST(Lv2Bundle, GivesItsFirstPluginOrTheOneNamed) {
    REQUIRE_ZAM_LV2();
    // The second location holds two '#' signs: the first ends the bundle path, the other belongs
    // to the URI itself.
    const struct {
        std::string location;
        // The newline at the end matters: urn:ardour:a-comp is also the start of
        // urn:ardour:a-comp#stereo, so without it the first case would accept the wrong plug-in.
        const char* uri;
    } cases[] = {{"/usr/lib/lv2/a-comp.lv2", "urn:ardour:a-comp\n"},
                 {"/usr/lib/lv2/a-comp.lv2#urn:ardour:a-comp#stereo", "urn:ardour:a-comp#stereo\n"}};
    TempDir dir;
    for (const auto& c : cases) {
        const RunResult r = runHost({"info", c.location}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("URI           ") + c.uri), std::string::npos) << c.location << '\n' << r.out;
    }
}

// {DIR} in plugin and message marks the scratch directory, whose name is not known until the test
// body runs, after the cases have been built.
struct Lv2BadCase {
    const char* name;
    std::string plugin;
    const char* message;
};

void PrintTo(const Lv2BadCase& c, std::ostream* os) { *os << c.name; }

class Lv2Rejects : public ::testing::TestWithParam<Lv2BadCase> {};

TEST_P(Lv2Rejects, WithOneLine) {
    REQUIRE_ZAM_LV2();
    const Lv2BadCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir / "Empty.lv2");
    // Broken copies of ZamCompX2's bundle: a manifest that is no Turtle, and
    // plug-in data that ends in something that is none. lilv reads a bundle
    // named by path twice, and tells of each fault on stderr.
    fs::copy(kZamBundle, dir / "BadManifest.lv2", fs::copy_options::recursive);
    const std::string manifest = readText(dir / "BadManifest.lv2" / "manifest.ttl");
    std::ofstream(dir / "BadManifest.lv2" / "manifest.ttl") << "this is not turtle (\n" << manifest;
    fs::copy(kZamBundle, dir / "BadData.lv2", fs::copy_options::recursive);
    // Appending leaves the valid data ahead of the fault, so the plug-in is still found but fails
    // lilv's verification. The temporary stream closes at the end of the statement, before
    // plughost reads the file.
    std::ofstream(dir / "BadData.lv2" / "ZamCompX2_dsp.ttl", std::ios::app) << "this is not turtle (\n";
    std::string plugin = c.plugin;
    const auto at = plugin.find("{DIR}");
    if (at != std::string::npos) plugin.replace(at, 5, dir.dir.string());
    const RunResult r = runHost({"info", plugin}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The first newline must be the last character, which means exactly one line. With empty text
    // both sides wrap to the same value, and the prefix check below is what fails.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(r.err.rfind("plughost: error: ", 0), 0u) << r.err;
    std::string message = c.message;
    const auto in = message.find("{DIR}");
    if (in != std::string::npos) message.replace(in, 5, dir.dir.string());
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    BadPlugins, Lv2Rejects,
    ::testing::Values(Lv2BadCase{"unknown_uri", "urn:nowhere:nothing", "no LV2 plug-in with URI 'urn:nowhere:nothing'"},
                      Lv2BadCase{"missing_bundle", "{DIR}/Absent.lv2", "cannot open plug-in"},
                      Lv2BadCase{"empty_bundle", "{DIR}/Empty.lv2", "holds no manifest.ttl"},
                      Lv2BadCase{"not_in_the_bundle", "/usr/lib/lv2/a-comp.lv2#urn:ardour:nothing",
                                 "holds no plug-in 'urn:ardour:nothing'; it holds urn:ardour:a-comp"},
                      // lilv's message once, inside plughost's one line.
                      Lv2BadCase{"broken_manifest", "{DIR}/BadManifest.lv2",
                                 "holds no plug-in; lilv says: {DIR}/BadManifest.lv2/manifest.ttl:1:"},
                      Lv2BadCase{"broken_plugin_data", "{DIR}/BadData.lv2",
                                 "is described incompletely (lilv cannot verify it); lilv says: {DIR}/BadData.lv2/"
                                 "ZamCompX2_dsp.ttl:"}),
    [](const ::testing::TestParamInfo<Lv2BadCase>& p) { return std::string(p.param.name); });

}  // namespace
