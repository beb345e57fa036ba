/*
 * Checks how graphics adapters are listed, how a requested number is resolved to one of them, and
 * how the user's GPU preference is read and turned into an order. Most tests fill a scripted
 * backend with adapters, pass it to the listing or describing functions, and then look at its
 * open, close and preference-read counters. A request is either an index or one of three negative
 * values: -1 is automatic, -2 takes the software adapter and -3 takes the first usable hardware
 * adapter. The text, file and ordering helpers are tested without a backend, while the Vulkan test
 * runs on whatever the machine offers.
 */
#include "settings/gpu_adapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace cvn {
namespace {

// Builds a usable hardware adapter. Software and Unusable start from it and change its flags, so a
// change to these defaults reaches their tests too.
ScriptedAdapterBackend::Adapter Hardware(std::string name, uint32_t vendor = 0x10DE,
                                         uint32_t device = 0x2204, bool rov = true) {
  ScriptedAdapterBackend::Adapter adapter;
  adapter.info.name = std::move(name);
  adapter.info.vendor_id = vendor;
  adapter.info.device_id = device;
  adapter.info.feature_level_ok = true;
  adapter.rov = rov;
  return adapter;
}

ScriptedAdapterBackend::Adapter Software(std::string name = "Basic Render Driver") {
  ScriptedAdapterBackend::Adapter adapter = Hardware(std::move(name), 0x1414, 0x8C, false);
  adapter.info.software = true;
  return adapter;
}

ScriptedAdapterBackend::Adapter Unusable(std::string name) {
  ScriptedAdapterBackend::Adapter adapter = Hardware(std::move(name));
  adapter.info.feature_level_ok = false;
  return adapter;
}

std::vector<uint32_t> Indices(const std::vector<GraphicsAdapter>& adapters) {
  std::vector<uint32_t> indices;
  for (const GraphicsAdapter& adapter : adapters) indices.push_back(adapter.index);
  return indices;
}

TEST(GraphicsAdapterList, LibraryMissingGivesNothing) {
  ScriptedAdapterBackend backend;
  backend.adapters = {Hardware("GPU")};
  backend.library_present = false;
  EXPECT_TRUE(ListGraphicsAdapters(backend).empty());
  // Covers the three negative requests and two plain indices, since each has to end in the same
  // not-found result when the library is absent, even though the backend lists a GPU.
  for (int32_t requested : {-3, -2, -1, 0, 1}) {
    const AdapterChoice choice = DescribeGraphicsAdapter(requested, backend);
    EXPECT_FALSE(choice.found) << requested;
    EXPECT_EQ(choice.index, -1);
    EXPECT_EQ(choice.name, "");
    EXPECT_FALSE(AdapterSupportsRasterizerOrderedViews(requested, backend)) << requested;
  }
}

TEST(GraphicsAdapterList, KeepsEnumerationPositionsWithGaps) {
  ScriptedAdapterBackend backend;
  backend.adapters = {Hardware("First"), Unusable("Old card"), Hardware("Third"), Software()};
  const std::vector<GraphicsAdapter> adapters = ListGraphicsAdapters(backend);
  // Index 1 drops out for its feature level and index 3 for being software. The third card keeps
  // index 2 instead of moving up to 1, so a position in the returned vector is not an adapter
  // index.
  EXPECT_EQ(Indices(adapters), (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(adapters[1].name, "Third");
  // One listing opens the library once and closes it once. This is checked before the lookups
  // below can move the counters.
  EXPECT_EQ(backend.opened, 1);
  EXPECT_EQ(backend.closed, 1);
  // An unusable adapter's index does not resolve, even when asked for by index.
  EXPECT_FALSE(DescribeGraphicsAdapter(1, backend).found);
  EXPECT_EQ(DescribeGraphicsAdapter(2, backend).name, "Third");
}

TEST(GraphicsAdapterList, AdapterWhoseDescriptionFailsIsSkipped) {
  ScriptedAdapterBackend backend;
  backend.adapters = {Hardware("Hidden"), Hardware("Second")};
  backend.adapters[0].info.described = false;
  EXPECT_EQ(Indices(ListGraphicsAdapters(backend)), (std::vector<uint32_t>{1}));
  // Adapter 0 cannot be described, so the first usable one is index 1. Asking for 0 directly finds
  // nothing and does not fall back to 1.
  EXPECT_EQ(DescribeGraphicsAdapter(-3, backend).index, 1);
  EXPECT_FALSE(DescribeGraphicsAdapter(0, backend).found);
}

TEST(GraphicsAdapterResolve, HardwareAndSoftwareAdapter) {
  ScriptedAdapterBackend backend;
  backend.adapters = {Hardware("GPU", 0x1002, 0x73BF), Software("Basic Render Driver")};
  // The software adapter is left out of the list, yet the table below still reaches it through -2
  // and through its own index 1.
  EXPECT_EQ(Indices(ListGraphicsAdapters(backend)), (std::vector<uint32_t>{0}));

  struct Case {
    int32_t requested;
    bool found;
    int32_t index;
    std::string name;
  };
  const Case cases[] = {
      {-1, true, 0, "GPU"},
      {-3, true, 0, "GPU"},
      {-2, true, 1, "Basic Render Driver"},
      {0, true, 0, "GPU"},
      {1, true, 1, "Basic Render Driver"},  // an explicit index ignores the software flag
      {2, false, -1, ""},
  };
  for (const Case& c : cases) {
    const AdapterChoice choice = DescribeGraphicsAdapter(c.requested, backend);
    EXPECT_EQ(choice.found, c.found) << c.requested;
    EXPECT_EQ(choice.index, c.index) << c.requested;
    EXPECT_EQ(choice.name, c.name) << c.requested;
  }
  const AdapterChoice gpu = DescribeGraphicsAdapter(0, backend);
  EXPECT_EQ(gpu.vendor_id, 0x1002u);
  EXPECT_EQ(gpu.device_id, 0x73BFu);
  // Compares the two counters instead of a fixed number, so an open without a close shows up on
  // any path taken above, including the request for index 2 that finds nothing.
  EXPECT_EQ(backend.opened, backend.closed);
}

TEST(GraphicsAdapterResolve, AutomaticFollowsTheUsersGpuPreference) {
  ScriptedAdapterBackend backend;
  backend.adapters = {Hardware("Integrated"), Hardware("Discrete")};
  // The entries are positions in adapters: {1, 0} puts Discrete first and {0, 1} puts Integrated
  // first.
  backend.high_performance_order = {1, 0};
  backend.minimum_power_order = {0, 1};

  struct Case {
    std::optional<std::string> preference;
    std::string expected;
  };
  const Case cases[] = {
      {"GpuPreference=1;", "Integrated"},
      {"GpuPreference=0;", "Discrete"},
      {"GpuPreference=2;", "Discrete"},
      {"SwapEffectUpgradeEnable=1;", "Discrete"},
      {std::nullopt, "Discrete"},
  };
  for (const Case& c : cases) {
    backend.gpu_preference = c.preference;
    // For high performance this gives Discrete with index 0, although Discrete sits at position 1
    // in adapters.
    const AdapterChoice choice = DescribeGraphicsAdapter(-1, backend);
    EXPECT_EQ(choice.name, c.expected) << c.preference.value_or("(none)");
    // The index is the position in the preference order.
    EXPECT_EQ(choice.index, 0);
  }
  // -3 ignores the preference and takes the plain order.
  backend.gpu_preference = "GpuPreference=2;";
  // The loop above has already read the preference, so the count is saved here and must stay the
  // same across the -3 request.
  const int reads = backend.preference_reads;
  EXPECT_EQ(DescribeGraphicsAdapter(-3, backend).name, "Integrated");
  EXPECT_EQ(backend.preference_reads, reads);
}

TEST(GraphicsAdapterResolve, AutomaticWithoutPreferenceOrderUsesPlainOrder) {
  ScriptedAdapterBackend backend;
  backend.adapters = {Software(), Hardware("Integrated"), Hardware("Discrete")};
  // This order would pick Discrete, but the next line makes preference orders unavailable. The
  // plain order then applies: software at 0 is passed over and Integrated at 1 is taken, without
  // reading the preference.
  backend.high_performance_order = {2, 1, 0};
  backend.preference_order_present = false;
  const AdapterChoice choice = DescribeGraphicsAdapter(-1, backend);
  EXPECT_EQ(choice.name, "Integrated");
  EXPECT_EQ(choice.index, 1);
  EXPECT_EQ(backend.preference_reads, 0);
}

TEST(GraphicsAdapterResolve, RasterizerOrderedViewsOfTheResolvedAdapter) {
  ScriptedAdapterBackend backend;
  backend.adapters = {Hardware("No ROV", 1, 1, false), Hardware("ROV", 2, 2, true)};
  EXPECT_FALSE(AdapterSupportsRasterizerOrderedViews(0, backend));
  EXPECT_TRUE(AdapterSupportsRasterizerOrderedViews(1, backend));
  // Both of these are false, for different reasons: -1 resolves to adapter 0, which has no ROV,
  // while 5 resolves to no adapter at all.
  EXPECT_FALSE(AdapterSupportsRasterizerOrderedViews(-1, backend));
  EXPECT_FALSE(AdapterSupportsRasterizerOrderedViews(5, backend));
  EXPECT_EQ(backend.opened, backend.closed);
}

TEST(GpuPreferenceText, Table) {
  struct Case {
    std::optional<std::string> text;
    GpuPreference expected;
  };
  // Only the value 1 selects minimum power. The entry may follow others and may lack its final
  // semicolon, but the key is case-sensitive, and a missing or overflowing number falls back to
  // high performance.
  const Case cases[] = {
      {"GpuPreference=1;", GpuPreference::MinimumPower},
      {"SwapEffectUpgradeEnable=1;GpuPreference=1;", GpuPreference::MinimumPower},
      {"GpuPreference=1", GpuPreference::MinimumPower},
      {"GpuPreference=0;", GpuPreference::HighPerformance},
      {"GpuPreference=2;", GpuPreference::HighPerformance},
      {"GpuPreference=;", GpuPreference::HighPerformance},
      {"GpuPreference=99999999999999;", GpuPreference::HighPerformance},
      {"gpupreference=1;", GpuPreference::HighPerformance},
      {"", GpuPreference::HighPerformance},
      {std::nullopt, GpuPreference::HighPerformance},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GpuPreferenceFromText(c.text), c.expected) << c.text.value_or("(none)");
  }
}

TEST(GpuPreferenceFile, FindsTheProgramsLine) {
  // Each line is a program path, a tab and the preference text. The first line ends in \r\n to
  // show that the carriage return does not become part of the value.
  const std::string file =
      "/opt/other\tGpuPreference=2;\r\n"
      "/opt/corvane/corvane_cvn2\tGpuPreference=1;\n"
      "broken line without a tab\n"
      "/opt/corvane/long\t" + std::string(513, 'x') + "\n";
  EXPECT_EQ(FindGpuPreference(file, "/opt/corvane/corvane_cvn2"), "GpuPreference=1;");
  EXPECT_EQ(FindGpuPreference(file, "/opt/other"), "GpuPreference=2;");
  // A value may be at most 512 characters: 513 gives no result, while the 512 on the last check
  // come back whole, even without a newline at the end.
  EXPECT_EQ(FindGpuPreference(file, "/opt/corvane/long"), std::nullopt);
  EXPECT_EQ(FindGpuPreference(file, "/opt/missing"), std::nullopt);
  EXPECT_EQ(FindGpuPreference("", "/opt/other"), std::nullopt);
  EXPECT_EQ(FindGpuPreference("/a\t" + std::string(512, 'y'), "/a"), std::string(512, 'y'));
}

TEST(GpuPreferenceFile, PathFollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because the setenv calls below may invalidate the pointer from getenv. After that,
  // saved only tells whether the variable was set.
  const std::string saved_text = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(GpuPreferenceFile(), std::filesystem::path("/tmp/cfg/corvane/gpu_preferences"));
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  // Only rules out the relative path, because the fallback location depends on the machine running
  // the test.
  EXPECT_NE(GpuPreferenceFile(), std::filesystem::path("relative/corvane/gpu_preferences"));
  if (saved) {
    setenv("XDG_CONFIG_HOME", saved_text.c_str(), 1);
  } else {
    // A variable that was unset must be unset again, since setting it to an empty string would
    // leave a different environment for later tests.
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(GpuPreferenceOrder, DiscreteFirstForPerformanceIntegratedForPower) {
  const std::vector<AdapterKind> kinds = {AdapterKind::Cpu, AdapterKind::Integrated,
                                          AdapterKind::Discrete, AdapterKind::Integrated};
  // The result holds positions in kinds. The two integrated entries, 1 and 3, keep their input
  // order, and the CPU entry comes last for either preference.
  EXPECT_EQ(OrderByGpuPreference(kinds, GpuPreference::HighPerformance),
            (std::vector<uint32_t>{2, 1, 3, 0}));
  EXPECT_EQ(OrderByGpuPreference(kinds, GpuPreference::MinimumPower),
            (std::vector<uint32_t>{1, 3, 2, 0}));
}

TEST(VulkanAdapterBackend, ListsNoSoftwareDevice) {
  // Whatever this machine has: a CPU device (lavapipe) never counts as usable.
  VulkanAdapterBackend backend;
  // Passes with no iterations on a machine without a usable Vulkan device. The name check works
  // because lavapipe reports itself as llvmpipe.
  for (const GraphicsAdapter& adapter : ListGraphicsAdapters(backend)) {
    EXPECT_FALSE(adapter.name.empty());
    EXPECT_EQ(adapter.name.find("llvmpipe"), std::string::npos);
  }
  ListGraphicsAdapters(backend);  // a second operation opens the library anew
}

TEST(AdapterBackendSeam, ProcessBackendCanBeReplaced) {
  ScriptedAdapterBackend backend;
  backend.adapters = {Hardware("Scripted")};
  SetAdapterBackend(&backend);
  EXPECT_EQ(ListGraphicsAdapters().size(), 1u);
  EXPECT_EQ(DescribeGraphicsAdapter(0).name, "Scripted");
  EXPECT_TRUE(AdapterSupportsRasterizerOrderedViews(0));
  // The backend is a local object, so the process must let go of it before the test ends. The
  // checks above are EXPECT, not ASSERT, so a failure still reaches this line.
  SetAdapterBackend(nullptr);
  EXPECT_NE(&CurrentAdapterBackend(), &backend);
}

}  // namespace
}  // namespace cvn
