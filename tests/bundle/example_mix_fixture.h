// The fixture of the bundle mix render, copy, export and analysis tests: the
// example bundle opened from a fresh folder, its mix for the test to change,
// and an empty "out" folder beside it. Each test's refusal table is its
// parameter.
#pragma once

#include "bundle/bundle_job_probe.h"
#include "media_fixtures.h"
#include "mix_fixtures.h"

#include <gtest/gtest.h>

namespace mixtest {

template <typename Refusal>
class ExampleMixFixture : public ::testing::TestWithParam<Refusal> {
public:
    void SetUp() override {
        root = makeExampleBundle(dir.path());
        bundle = openBundle(root);
        mix = bundle.mix;
        fs::create_directories(dir / "out");
    }
    // The next test starts without this one's job probe.
    void TearDown() override { tonewright::setBundleJobProbe({}); }

    lyrotest::TempDir dir;
    fs::path root;
    tonewright::RecordingBundle bundle;
    tonewright::BundleMix mix;
};

} // namespace mixtest
