// Cost of the variant value against the plain limit: a std::map of texts
// doing the same work in the same program.
//
//   deep copy of a typical command argument dictionary (10 entries:
//   integers, texts, one nested dictionary), and
//   reading an integer argument (look-up + conversion).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "common/PMDictionary.h"

namespace {

typedef std::map<std::string, std::string> PlainMap;

PMDictionary CommandArguments() {
  PMDictionary options;
  options["Audio"] = true;
  options["BitRate"] = 8000000;
  options["Codec"] = "H264";
  PMDictionary d;
  d["EventCallName"] = "_42_E_HostStartFeature";
  d["FeatureName"] = "PM_Feature_Desktop";
  d["PeerName"] = "Meeting room display";
  d["UserName"] = "presenter";
  d["Width"] = 1920;
  d["Height"] = 1080;
  d["FrameRate"] = 30;
  d["StreamType"] = 0x1000086u;
  d["ChannelIndex"] = 0;
  d["Options"] = options;
  return d;
}

// The same entries as texts; the nested dictionary flattened to its text.
PlainMap PlainArguments() {
  PlainMap m;
  for (const auto& entry : CommandArguments())
    m[entry.first] = entry.second.ToStr();
  return m;
}

void BM_DeepCopy_PMDictionary(benchmark::State& state) {
  const PMDictionary source = CommandArguments();
  for (auto _ : state) {
    PMDictionary copy(source);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopy_PMDictionary);

void BM_DeepCopy_PMObjOfDictionary(benchmark::State& state) {
  const PMObj source(CommandArguments());
  for (auto _ : state) {
    PMObj copy(source);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopy_PMObjOfDictionary);

void BM_DeepCopy_PlainMap(benchmark::State& state) {
  const PlainMap source = PlainArguments();
  for (auto _ : state) {
    PlainMap copy(source);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopy_PlainMap);

// An integer argument stored as an S32: find + operator int.
void BM_ReadInt_PMDictionaryS32(benchmark::State& state) {
  const PMDictionary args = CommandArguments();
  for (auto _ : state) {
    int width = args.find("Width")->second;
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK(BM_ReadInt_PMDictionaryS32);

// An integer argument that arrived as text: find + IntValue.
void BM_ReadInt_PMDictionaryText(benchmark::State& state) {
  PMDictionary args = CommandArguments();
  args["Width"] = "1920";
  for (auto _ : state) {
    int width = args.find("Width")->second.IntValue();
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK(BM_ReadInt_PMDictionaryText);

void BM_ReadInt_PlainMapAtol(benchmark::State& state) {
  const PlainMap args = PlainArguments();
  for (auto _ : state) {
    int width = static_cast<int>(atol(args.find("Width")->second.c_str()));
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK(BM_ReadInt_PlainMapAtol);

// The conversions alone, without the look-up.
void BM_Convert_OperatorIntOfS32(benchmark::State& state) {
  PMObj v(1920);
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    int width = v;
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK(BM_Convert_OperatorIntOfS32);

void BM_Convert_IntValueOfText(benchmark::State& state) {
  PMObj v("1920");
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    int width = v.IntValue();
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK(BM_Convert_IntValueOfText);

void BM_Convert_AtolOfString(benchmark::State& state) {
  std::string s("1920");
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    int width = static_cast<int>(atol(s.c_str()));
    benchmark::DoNotOptimize(width);
  }
}
BENCHMARK(BM_Convert_AtolOfString);

}  // namespace

BENCHMARK_MAIN();
