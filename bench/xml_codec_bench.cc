// Cost of the command document codec against its natural limit, expat alone.
//
//   BM_CommandCodec_EncodeDecode: writing a 10-argument command (integers of every width, floats,
//   texts with escaped characters, a flag and a wide text) and reading it back.
//   BM_Expat_ParseOnly: expat parsing the same bytes in namespace mode with empty handlers.
//
// Both report bytes per second of the document. The codec's figure also carries the counter
// "x_expat": its CPU time per document as a multiple of expat's, measured in the same run.

#include <benchmark/benchmark.h>
#include <expat.h>

#include <time.h>

#include <cstdlib>
#include <string>

#include "RERireza/CommandMsgTranslator.h"

namespace {

PMDictionary TenArguments() {
  PMDictionary d;
  d["BitRate"] = PMObj(8000000);
  d["ChannelIndex"] = PMObj(4294967295u);
  d["Duration"] = PMObj(-9000000000LL);
  d["EventCallName"] = PMObj("_42_E_HostStartFeature");
  d["FrameRate"] = PMObj(29.97f);
  d["Gain"] = PMObj(0.1);
  d["Muted"] = PMObj(false);
  d["PeerName"] = PMObj(L"Meeting room \u00E9cran");
  d["Session"] = PMObj(18446744073709551615ULL);
  d["Title"] = PMObj("Q&A <\"Roadmap\"> 2024");
  return d;
}

std::string Document() {
  XMLCommandMsgTranslator tr;
  PMDictionary args = TenArguments();
  return tr.ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, "HostStartFeature", args, true);
}

// The separator our parser gives expat in namespace mode.
const XML_Char kSeparator = '\x01';

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

// CPU time of the calling thread: the ratio stays meaningful on a busy machine.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds per document of expat alone, measured once for the ratio.
double ExpatSecondsPerDocument(const std::string& doc) {
  XML_Parser p = XML_ParserCreateNS("UTF-8", kSeparator);
  const int rounds = 50000;
  const double start = ThreadSeconds();
  for (int i = 0; i < rounds; ++i) {
    XML_ParserReset(p, "UTF-8");
    XML_SetElementHandler(p, NoStart, NoEnd);
    XML_SetCharacterDataHandler(p, NoText);
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
      std::abort();
  }
  const double took = ThreadSeconds() - start;
  XML_ParserFree(p);
  return took / rounds;
}

void BM_CommandCodec_EncodeDecode(benchmark::State& state) {
  XMLCommandMsgTranslator tr;
  PMDictionary args = TenArguments();
  const std::string doc = Document();
  const double expat_seconds = ExpatSecondsPerDocument(doc);
  const double start = ThreadSeconds();
  for (auto _ : state) {
    unsigned char* buffer = nullptr;
    const int len = tr.ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, "HostStartFeature",
                                    args, true, &buffer);
    std::string name;
    PMDictionary got;
    bool want_return = false;
    if (len < 1 ||
        !tr.FromCommandMsg(0, reinterpret_cast<char*>(buffer), len, name, got, want_return) ||
        got.size() != 10)
      state.SkipWithError("round trip failed");
    std::free(buffer);
    benchmark::DoNotOptimize(got);
  }
  const double took = ThreadSeconds() - start;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  if (state.iterations() > 0 && expat_seconds > 0) {
    state.counters["x_expat"] = took / static_cast<double>(state.iterations()) / expat_seconds;
  }
  state.SetLabel(std::to_string(doc.size()) + " bytes");
}
BENCHMARK(BM_CommandCodec_EncodeDecode);

void BM_Expat_ParseOnly(benchmark::State& state) {
  const std::string doc = Document();
  XML_Parser p = XML_ParserCreateNS("UTF-8", kSeparator);
  for (auto _ : state) {
    XML_ParserReset(p, "UTF-8");
    XML_SetElementHandler(p, NoStart, NoEnd);
    XML_SetCharacterDataHandler(p, NoText);
    if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
      state.SkipWithError("expat failed");
  }
  XML_ParserFree(p);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.SetLabel(std::to_string(doc.size()) + " bytes");
}
BENCHMARK(BM_Expat_ParseOnly);

}  // namespace

BENCHMARK_MAIN();
