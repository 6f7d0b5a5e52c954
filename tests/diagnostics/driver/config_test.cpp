/*
 * Checks how a diagnostics run is configured from environment variables and a JSON workload file.
 * Config::from_env first looks whether an output is asked for, then rejects conflicting modes,
 * then wants the two folders and the workload, whose text parse_workload reads. The tests set the
 * variables through Environment, which starts from a state with none of them set, and compare the
 * error texts, since these show which check stopped the start.
 */
#include "diagnostics/driver/config.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::diagnostics {
namespace {

using test::ScopedEnv;

// The space in the fixture name is there to show that the name is kept as written.
constexpr std::string_view valid_workload =
    R"({"schema_version": 1, "id": "edits-1", "kind": "edits", "fixture": "a b.rs", "samples": 3})";

// Every variable the start reads, unset unless a case sets it.
struct Environment {
    ScopedEnv output{output_variable};
    ScopedEnv workload{workload_variable};
    ScopedEnv benchmark{"ORV_BENCHMARK_OUTPUT"};
    ScopedEnv autotest{"ORV_AUTOTEST"};
    ScopedEnv config{"ORV_CONFIG_DIR"};
    ScopedEnv recovery{"ORV_RECOVERY_DIR"};
    Environment()
    {
        // Values inherited from the shell would otherwise decide the cases. ORV_BENCHMARK_OUTPUT,
        // for one, stops a diagnostics run even when it is empty.
        for (const auto* variable : {&output, &workload, &benchmark, &autotest, &config, &recovery})
            variable->unset();
    }
};

std::string from_env_error()
{
    // from_env has three outcomes: an error, success without a Config when no run is asked for,
    // and success with one. Both kinds of success give the same placeholder here.
    const auto config = Config::from_env();
    return config ? std::string("(no error)") : config.error().message;
}

TEST(DiagnosticsConfig, EnvironmentIsCheckedInOrder)
{
    const test::TempDir folder;
    const auto workload = folder.write("w.json", valid_workload);
    // The x is the ninth character of the second line, after two spaces, the quoted key, the colon
    // and a space, which gives the position expected below.
    const auto not_json = folder.write("bad.json", "{\n  \"id\": x\n}");
    const auto absolute = folder.path().string();
    struct Case {
        const char* name;
        // nullopt leaves a variable unset and an empty string sets it to nothing; the checks tell
        // the two apart for the benchmark variable but treat them alike for the config folder.
        std::optional<std::string> output, benchmark, autotest, config, recovery, workload;
        std::string error;
    };
    // Cases with several faults fix the order of the checks. The first one has a benchmark, an
    // autotest, no folders and no workload, and has to name the benchmark; the autotest case lacks
    // the folders and the workload too and has to name the autotest.
    const Case cases[] = {
        {"benchmark wins even without a workload", "r.json", "b.json", "1", std::nullopt, std::nullopt, std::nullopt,
         "diagnostics and release benchmarks cannot run together"},
        {"empty benchmark variable counts", "r.json", "", std::nullopt, absolute, absolute, workload.string(),
         "diagnostics and release benchmarks cannot run together"},
        {"autotest", "r.json", std::nullopt, "script", std::nullopt, std::nullopt, std::nullopt,
         "diagnostics and autotest cannot run together"},
        {"no config folder", "r.json", std::nullopt, std::nullopt, std::nullopt, absolute, workload.string(),
         "diagnostics require isolated config and recovery directories"},
        {"no recovery folder", "r.json", std::nullopt, std::nullopt, absolute, std::nullopt, workload.string(),
         "diagnostics require isolated config and recovery directories"},
        {"empty config folder", "r.json", std::nullopt, std::nullopt, "", absolute, workload.string(),
         "diagnostics require isolated config and recovery directories"},
        {"relative recovery folder", "r.json", std::nullopt, std::nullopt, absolute, "recovery", workload.string(),
         "diagnostics require isolated config and recovery directories"},
        {"no workload", "r.json", std::nullopt, std::nullopt, absolute, absolute, std::nullopt,
         "missing diagnostics workload"},
        {"not JSON", "r.json", std::nullopt, std::nullopt, absolute, absolute, not_json.string(),
         "begins no JSON value at line 2 column 9"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no variable set by one case is left for the next.
        const Environment environment;
        const auto apply = [](const ScopedEnv& variable, const std::optional<std::string>& value) {
            if (value)
                variable.set(*value);
        };
        apply(environment.output, c.output);
        apply(environment.benchmark, c.benchmark);
        apply(environment.autotest, c.autotest);
        apply(environment.config, c.config);
        apply(environment.recovery, c.recovery);
        apply(environment.workload, c.workload);
        // A part of the message is enough, because the JSON error has more text around the
        // position.
        EXPECT_NE(from_env_error().find(c.error), std::string::npos) << c.name << ": " << from_env_error();
    }
}

TEST(DiagnosticsConfig, UnsetOutputMeansNoRunWhateverElseIsSet)
{
    const Environment environment;
    // Neither the missing workload file nor the benchmark conflict may be noticed, since without
    // an output there is no run to check. The result is a success that holds no Config.
    environment.workload.set("/nowhere/w.json");
    environment.benchmark.set("b.json");
    const auto config = Config::from_env();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_FALSE(config->has_value());
}

TEST(DiagnosticsConfig, MissingWorkloadFileGivesTheSystemsError)
{
    const test::TempDir folder;
    const Environment environment;
    environment.output.set("r.json");
    environment.config.set(folder.path().string());
    environment.recovery.set(folder.path().string());
    // The folders are valid here, so the start gets as far as opening the file, and the system's
    // own text comes through without added context.
    environment.workload.set((folder.path() / "missing.json").string());
    const auto config = Config::from_env();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, "No such file or directory");
}

TEST(DiagnosticsConfig, ValidRunKeepsOutputAndWorkloadAsWritten)
{
    const test::TempDir folder;
    const Environment environment;
    // A relative path in a folder that the test never creates: reading the configuration neither
    // resolves it nor needs it to exist.
    environment.output.set("out/report.json");
    environment.config.set(folder.path().string());
    environment.recovery.set(folder.path().string());
    environment.workload.set(folder.write("w.json", valid_workload).string());
    const auto config = Config::from_env();
    ASSERT_TRUE(config) << config.error().message;
    ASSERT_TRUE(config->has_value());
    EXPECT_EQ((*config)->output, "out/report.json");
    // The workload text has no secondary, which reads as nullopt.
    EXPECT_EQ((*config)->workload, (Workload{1, "edits-1", Kind::Edits, "a b.rs", std::nullopt, 3}));
}

TEST(DiagnosticsConfig, WorkloadValuesAreValidated)
{
    const test::TempDir folder;
    const Environment environment;
    environment.output.set("r.json");
    environment.config.set(folder.path().string());
    environment.recovery.set(folder.path().string());
    // schema and samples go in as bare JSON numbers and id between quotes, so each case can change
    // one value and leave the rest valid.
    const auto with = [](std::string_view schema, std::string_view id, std::string_view samples) {
        return std::string(R"({"schema_version": )") + std::string(schema) + R"(, "id": ")" + std::string(id) +
               R"(", "kind": "deep-scroll", "fixture": "f.rs", "samples": )" + std::string(samples) + "}";
    };
    // Both ends of the range are allowed: 1 and 1000 pass, 0 and 1001 fail. A wrong schema version
    // and an empty id share one message.
    const struct {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {with("1", "a", "1"), ""},
        {with("1", "a", "1000"), ""},
        {with("1", "a", "0"), "diagnostics samples must be between 1 and 1000"},
        {with("1", "a", "1001"), "diagnostics samples must be between 1 and 1000"},
        {with("2", "a", "5"), "unsupported diagnostics workload"},
        {with("1", "", "5"), "unsupported diagnostics workload"},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, so it has to be written before from_env reads it.
        environment.workload.set(folder.write("w.json", c.text).string());
        const auto config = Config::from_env();
        if (c.error.empty())
            EXPECT_TRUE(config && config->has_value()) << c.text << ": " << config.error().message;
        else
            EXPECT_EQ(config ? std::string("(accepted)") : config.error().message, c.error) << c.text;
    }
}

TEST(DiagnosticsWorkload, StrictReading)
{
    // A workload may be an object, where unknown keys are skipped with their nested values, or an
    // array of six elements in field order. In the array secondary can be null but not left out,
    // so five elements are refused. Columns count from 1 and point at the start of the offending
    // value or key: the kind "typing" begins at column 37. 4294967296 is 2^32, one more than a u32
    // holds.
    const struct {
        std::string_view text;
        std::string error;  // empty: accepted
    } cases[] = {
        {R"({"schema_version":1,"id":"a","kind":"edits","fixture":"f","samples":1,"extra":[1,{"x":2}]})", ""},
        {R"([1,"a","parse-burst","f",null,7])", ""},
        {R"([1,"a","parse-burst","f","g",7])", ""},
        {R"({"schema_version":1,"id":"a","kind":"edits","fixture":"f","samples":1,
"id":"b"})",
         "duplicate field `id` at line 2 column 1"},
        {R"({"schema_version":1,"id":"a","kind":"typing","fixture":"f","samples":1})",
         "unknown variant `typing` at line 1 column 37"},
        {R"({"schema_version":"1","id":"a","kind":"edits","fixture":"f","samples":1})", "line 1 column 19"},
        {R"({"schema_version":1,"id":"a","kind":"edits","fixture":"f","samples":-1})", "found -1 at line 1 column 69"},
        {R"({"schema_version":4294967296,"id":"a","kind":"edits","fixture":"f","samples":1})", "expected u32"},
        {R"({"schema_version":1,"id":"a","kind":"edits","samples":1})", "missing field `fixture`"},
        {R"({"schema_version":1,"id":"a","kind":"edits","fixture":"f","secondary":3,"samples":1})",
         "expected a string, found a number at line 1 column 71"},
        {R"([1,"a","parse-burst","f",null])", "invalid length 5, expected 6 elements"},
        {R"({"schema_version":1,"id":"a","kind":"edits","fixture":"f","samples":1} x)",
         "more text follows the value at line 1 column 72"},
    };
    for (const auto& c : cases) {
        const auto workload = parse_workload(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(workload) << c.text << ": " << workload.error().message;
        } else {
            ASSERT_FALSE(workload) << c.text;
            // The table gives just the telling part of each message, such as the position or the
            // field name.
            EXPECT_NE(workload.error().message.find(c.error), std::string::npos)
                << c.text << ": " << workload.error().message;
        }
    }
}

TEST(DiagnosticsWorkload, NullSecondaryReadsAsAbsent)
{
    const auto without =
        parse_workload(R"({"schema_version":1,"id":"a","kind":"load-during-input","fixture":"f","samples":2})");
    const auto with_null = parse_workload(
        R"({"schema_version":1,"id":"a","kind":"load-during-input","fixture":"f","secondary":null,"samples":2})");
    const auto with_path = parse_workload(
        R"({"schema_version":1,"id":"a","kind":"load-during-input","fixture":"f","secondary":"g h","samples":2})");
    // Stops the test here if one of the three failed to parse, because the lines below dereference
    // them.
    ASSERT_TRUE(without && with_null && with_path);
    // Compares the whole workloads, so a null secondary must not change any other field either.
    EXPECT_EQ(*without, *with_null);
    EXPECT_EQ(with_null->secondary, std::nullopt);
    EXPECT_EQ(with_path->secondary, "g h");
}

}  // namespace
}  // namespace orv::diagnostics
