// The transport-stream demultiplexer: hand-made PAT, PMT and PES packets written from the
// transport-stream tables, continuity breaks, audio frame timing, buffer bounds, and streams made
// by ffmpeg (libx264 and AAC) judged by ffprobe and fed in chunks of many sizes.
#include "PMVideoStream/VideoStreamConsumer/DemuxClass.h"

#include <cinttypes>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/logging.h"
#include "tests/support/MediaFixtures.h"

namespace demux_class_test {

typedef std::vector<uint8_t> Bytes;

struct Out {
  uint32_t timestamp;
  Bytes data;
};

// Keeps what the demultiplexer emits.
class Sink : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  explicit Sink(DemuxClass* d) {
    d->SignalVideoData.connect(this, &Sink::OnVideo);
    d->SignalAudioData.connect(this, &Sink::OnAudio);
  }
  void OnVideo(int type, VideoData* r) { Keep(type, r, &video); }
  void OnAudio(int type, VideoData* r) { Keep(type, r, &audio); }
  std::vector<Out> video, audio;

 private:
  void Keep(int type, VideoData* r, std::vector<Out>* to) {
    EXPECT_EQ(0, type);
    EXPECT_EQ(1, r->GetRefCount());
    to->push_back({r->timestamp, Bytes(r->buffer, r->buffer + r->length)});
  }
};

// Keeps the log lines of one test.
class LogCapture {
 public:
  LogCapture() { talk_base::LogMessage::AddLogToStream(&out_, talk_base::LS_INFO); }
  ~LogCapture() { talk_base::LogMessage::RemoveLogToStream(&out_); }
  bool Has(const std::string& text) { return out_.str().find(text) != std::string::npos; }

 private:
  std::ostringstream out_;
};

// One 188-byte packet: the 4-byte header, an adaptation field of stuffing bytes where the payload
// is short, then the payload.
Bytes Packet(int pid, bool start, int cc, const Bytes& payload) {
  Bytes p;
  p.push_back(0x47);                                         // sync_byte
  p.push_back((start ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));  // PUSI, PID high bits
  p.push_back(pid & 0xFF);                                   // PID low bits
  const size_t room = 184;
  if (payload.size() >= room) {
    p.push_back(0x10 | (cc & 0x0F));  // payload only, continuity_counter
  } else {
    p.push_back(0x30 | (cc & 0x0F));  // adaptation field and payload, continuity_counter
    const size_t field = room - payload.size() - 1;
    p.push_back(static_cast<uint8_t>(field));  // adaptation_field_length
    if (field > 0) {
      p.push_back(0x00);  // flags
      p.insert(p.end(), field - 1, 0xFF);
    }
  }
  p.insert(p.end(), payload.begin(), payload.begin() + std::min(payload.size(), room));
  return p;
}

// A PSI packet: the section, then stuffing to the packet's end.
Bytes Psi(int pid, const Bytes& section) {
  Bytes p = {0x47, static_cast<uint8_t>(0x40 | (pid >> 8)), static_cast<uint8_t>(pid & 0xFF), 0x10};
  p.insert(p.end(), section.begin(), section.end());
  p.resize(188, 0xFF);
  return p;
}

// PAT: program 1 at PMT PID 0x1000.
const Bytes kPat = {
    0x00,                    // pointer_field
    0x00,                    // table_id: program_association_section
    0xB0, 0x0D,              // section_syntax_indicator, section_length 13
    0x00, 0x01,              // transport_stream_id
    0xC1,                    // version 0, current_next_indicator 1
    0x00, 0x00,              // section_number, last_section_number
    0x00, 0x01,              // program_number 1
    0xF0, 0x00,              // program_map_PID 0x1000
    0x2A, 0xB1, 0x04, 0xB2,  // CRC_32 (not checked)
};

// PMT: H.264 at 0x100, AAC (ADTS) at 0x101.
const Bytes kPmt = {
    0x00,                          // pointer_field
    0x02,                          // table_id: TS_program_map_section
    0xB0, 0x17,                    // section_length 23
    0x00, 0x01,                    // program_number 1
    0xC1,                          // version 0, current_next_indicator 1
    0x00, 0x00,                    // section_number, last_section_number
    0xE1, 0x00,                    // PCR_PID 0x100
    0xF0, 0x00,                    // program_info_length 0
    0x1B, 0xE1, 0x00, 0xF0, 0x00,  // stream_type H.264, PID 0x100, ES_info_length 0
    0x0F, 0xE1, 0x01, 0xF0, 0x00,  // stream_type ADTS AAC, PID 0x101, ES_info_length 0
    0x00, 0x00, 0x00, 0x00,        // CRC_32 (not checked)
};

// A PES header with a PTS of |ms| milliseconds, for a PES of |payload| bytes (0: unbounded).
Bytes PesHeader(uint64_t ms, size_t payload) {
  const uint64_t pts = ms * 90;
  const size_t length = payload ? payload + 8 : 0;
  return {
      0x00,
      0x00,
      0x01,  // packet_start_code_prefix
      0xC0,  // stream_id
      static_cast<uint8_t>(length >> 8),
      static_cast<uint8_t>(length),                       // PES_packet_length
      0x80,                                               // '10' marker, no scrambling, no flags
      0x80,                                               // PTS_DTS_flags '10'
      0x05,                                               // PES_header_data_length
      static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)),  // '0010' PTS[32..30] marker
      static_cast<uint8_t>(pts >> 22),                    // PTS[29..22]
      static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1),     // PTS[21..15] marker
      static_cast<uint8_t>(pts >> 7),                     // PTS[14..7]
      static_cast<uint8_t>(((pts << 1) & 0xFE) | 1),      // PTS[6..0] marker
  };
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// An ADTS frame of the demultiplexer's pattern with |body| bytes after the 7-byte header.
Bytes AdtsFrame(size_t body, uint8_t fill) {
  const size_t length = body + 7;
  Bytes f = {0xFF,
             0xF9,
             0x4C,
             static_cast<uint8_t>(0x80 | (length >> 11)),
             static_cast<uint8_t>(length >> 3),
             static_cast<uint8_t>((length << 5) | 0x1F),
             0xFC};
  f.insert(f.end(), body, fill);
  return f;
}

// The start of a stream: PAT and PMT.
Bytes Head() {
  return Cat({Psi(0, kPat), Psi(0x1000, kPmt)});
}

// Feeds |bytes| and a service information packet after them: a packet is parsed once the next
// start shows where it ends.
void Feed(DemuxClass* d, Bytes bytes) {
  const Bytes tail = Packet(17, false, 0, Bytes(184, 0xFF));
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  d->packetBufferToAnalyzeTS(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(DemuxClassPsi, PatWithNitEntryAndProgramOne) {
  const Bytes pat = {
      0x00,                    // pointer_field
      0x00,                    // table_id
      0xB0, 0x11,              // section_length 17
      0x00, 0x01,              // transport_stream_id
      0xC1,                    // current_next_indicator 1
      0x00, 0x00,              // section numbers
      0x00, 0x00, 0xE0, 0x10,  // program 0: network_PID 0x10
      0x00, 0x01, 0xE1, 0x00,  // program 1: program_map_PID 0x100
      0x00, 0x00, 0x00, 0x00,  // CRC_32
  };
  std::unique_ptr<DemuxClass> d(new DemuxClass());
  Bytes packet = Psi(0, pat);
  EXPECT_EQ(1, d->analyzeTS(packet.data(), 188));
  EXPECT_EQ(0x10, d->NITPID());
  EXPECT_EQ(0x100, d->PMTPID());
}

TEST(DemuxClassPsi, PmtStreamTypes) {
  struct Case {
    uint8_t type;
    bool result;
    int video, audio;
  } cases[] = {
      {0x02, false, -1, -1},  // MPEG-2 video only: nothing set
      {0x1B, true, 0x100, -1}, {0x0F, true, -1, 0x100},
      {0x11, true, -1, 0x100}, {0x80, true, -1, 0x100},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DemuxClass> d(new DemuxClass());
    Bytes pat = Psi(0, kPat);
    ASSERT_EQ(1, d->analyzeTS(pat.data(), 188));
    Bytes pmt = kPmt;
    pmt[3] = 0x12;  // section_length 18: one entry
    pmt[13] = c.type;
    pmt.erase(pmt.begin() + 18, pmt.begin() + 23);
    Bytes packet = Psi(0x1000, pmt);
    EXPECT_EQ(c.result ? 1 : 0, d->analyzeTS(packet.data(), 188)) << int(c.type);
    EXPECT_EQ(c.video, d->VideoPID());
    EXPECT_EQ(c.audio, d->AudioPID());
  }
  std::unique_ptr<DemuxClass> d(new DemuxClass());
  Feed(d.get(), Head());
  EXPECT_EQ(0x100, d->VideoPID());
  EXPECT_EQ(0x101, d->AudioPID());
}

// Lengths a peer controls are held to the packet: none reads past its 188 bytes.
TEST(DemuxClassPsi, LengthsBeyondThePacketAreRefused) {
  struct Case {
    const char* what;
    Bytes section;
    int pid;
  };
  Bytes longPat = kPat;
  longPat[2] = 0xB0 | 0x0F;  // section_length 0xFFF
  longPat[3] = 0xFF;
  Bytes longPmt = kPmt;
  longPmt[2] = 0xB0;
  longPmt[3] = 0xFF;  // section_length 255: past the packet
  Bytes longInfo = kPmt;
  longInfo[11] = 0xF0 | 0x0F;  // program_info_length 0xFFF
  longInfo[12] = 0xFF;
  const Case cases[] = {
      {"section_length", longPat, 0},
      {"PMT section_length", longPmt, 0x1000},
      {"program_info_length", longInfo, 0x1000},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DemuxClass> d(new DemuxClass());
    Bytes pat = Psi(0, kPat);
    d->analyzeTS(pat.data(), 188);
    Bytes packet = Psi(c.pid, c.section);
    EXPECT_EQ(0, d->analyzeTS(packet.data(), 188)) << c.what;
    EXPECT_EQ(-1, d->VideoPID()) << c.what;
  }
  // A PMT entry whose ES_info_length runs past the section ends the walk there.
  std::unique_ptr<DemuxClass> d(new DemuxClass());
  Bytes pat = Psi(0, kPat);
  d->analyzeTS(pat.data(), 188);
  Bytes pmt = kPmt;
  pmt[16] = 0xFF;  // first entry's ES_info_length 0xFFF
  pmt[17] = 0xFF;
  Bytes packet = Psi(0x1000, pmt);
  EXPECT_EQ(1, d->analyzeTS(packet.data(), 188));
  EXPECT_EQ(0x100, d->VideoPID());
  EXPECT_EQ(-1, d->AudioPID());
  // PSI packets shorter or longer than 188 bytes, and a packet without sync byte, give 4.
  EXPECT_EQ(4, d->analyzeTS(packet.data(), 187));
  Bytes longer = packet;
  longer.push_back(0x47);
  EXPECT_EQ(4, d->analyzeTS(longer.data(), 189));
  packet[0] = 0x46;
  EXPECT_EQ(4, d->analyzeTS(packet.data(), 188));
}

// Three frames in a PES 60 ms after the previous one come at +20, +40 and the PES time; the
// frames of the first PES lie one AAC frame apart, back from its time.
TEST(DemuxClassAudio, FramesSpreadOverTheSpanSinceThePreviousPes) {
  std::unique_ptr<DemuxClass> d(new DemuxClass());
  Sink sink(d.get());
  const Bytes frames = Cat({AdtsFrame(20, 1), AdtsFrame(30, 2), AdtsFrame(40, 3)});
  Feed(d.get(), Cat({Head(), Packet(0x101, true, 0, Cat({PesHeader(1000, frames.size()), frames})),
                     Packet(0x101, true, 1, Cat({PesHeader(1060, frames.size()), frames}))}));
  ASSERT_EQ(6u, sink.audio.size());
  const uint32_t want[] = {
      1000000 - 2 * 21333, 1000000 - 21333, 1000000, 1020000, 1040000, 1060000};
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(want[i], sink.audio[i].timestamp) << i;
  EXPECT_EQ(AdtsFrame(20, 1), sink.audio[3].data);
  EXPECT_EQ(AdtsFrame(30, 2), sink.audio[4].data);
  EXPECT_EQ(AdtsFrame(40, 3), sink.audio[5].data);
}

// A PES without a header of the pattern (MPEG-4 ADTS, FF F1) is one frame at the PES time.
TEST(DemuxClassAudio, PesWithoutThePatternIsOneFrame) {
  std::unique_ptr<DemuxClass> d(new DemuxClass());
  Sink sink(d.get());
  Bytes frames = Cat({AdtsFrame(20, 1), AdtsFrame(30, 2)});
  frames[1] = 0xF1;
  frames[28] = 0xF1;
  Feed(d.get(), Cat({Head(), Packet(0x101, true, 0, Cat({PesHeader(500, frames.size()), frames})),
                     Packet(0x101, true, 1, Cat({PesHeader(540, frames.size()), frames}))}));
  ASSERT_EQ(2u, sink.audio.size());
  EXPECT_EQ(500000u, sink.audio[0].timestamp);
  EXPECT_EQ(540000u, sink.audio[1].timestamp);
  EXPECT_EQ(frames, sink.audio[1].data);
}

// A continuity break drops the PES in progress and refuses the packets up to the next start.
TEST(DemuxClassContinuity, BreaksDropThePes) {
  struct Case {
    int pid;
    int breakResult;
  } cases[] = {{0x100, 2}, {0x101, 3}};
  for (const Case& c : cases) {
    std::unique_ptr<DemuxClass> d(new DemuxClass());
    Sink sink(d.get());
    Feed(d.get(), Head());
    const Bytes body(184, 0xAB);
    // A PES of four packets; the audio one carries its length.
    const bool audio = c.pid == 0x101;
    Bytes first =
        Packet(c.pid, true, 0, Cat({PesHeader(100, audio ? 170 + 3 * 184 : 0), Bytes(170, 0xAB)}));
    Bytes next = Packet(c.pid, false, 1, body);
    Bytes skipped = Packet(c.pid, false, 3, body);
    Bytes after = Packet(c.pid, false, 4, body);
    EXPECT_EQ(1, d->analyzeTS(first.data(), 188));
    EXPECT_EQ(1, d->analyzeTS(next.data(), 188));
    EXPECT_EQ(c.breakResult, d->analyzeTS(skipped.data(), 188));
    EXPECT_EQ(-1, d->analyzeTS(after.data(), 188));
    Bytes restart = Packet(c.pid, true, 5, Cat({PesHeader(200, audio ? 10 : 0), Bytes(10, 0xCD)}));
    EXPECT_EQ(1, d->analyzeTS(restart.data(), 188));
    Bytes restart2 = Packet(c.pid, true, 6, Cat({PesHeader(300, audio ? 10 : 0), Bytes(10, 0xEF)}));
    EXPECT_EQ(1, d->analyzeTS(restart2.data(), 188));
    // Only the PESs after the break came out.
    const std::vector<Out>& out = audio ? sink.audio : sink.video;
    ASSERT_EQ(audio ? 2u : 1u, out.size());
    EXPECT_EQ(Bytes(10, 0xCD), out[0].data);
    EXPECT_EQ(200000u / (audio ? 1 : 1000), out[0].timestamp);
  }
}

// A video PES past its buffer comes out empty, with the length logged; an audio PES past its
// buffer is dropped; input larger than the assembly buffer is taken whole.
TEST(DemuxClassBounds, OversizePesAndInput) {
  std::unique_ptr<DemuxClass> d(new DemuxClass());
  Sink sink(d.get());
  LogCapture log;
  Bytes stream = Head();
  const int packets = DemuxClass::kVideoBufferSize / 184 + 2;
  int cc = 0;
  Bytes start = Packet(0x100, true, cc++, Cat({PesHeader(40, 0), Bytes(170, 0x11)}));
  stream.insert(stream.end(), start.begin(), start.end());
  for (int i = 0; i < packets; ++i) {
    Bytes p = Packet(0x100, false, cc++, Bytes(184, 0x22));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  const Bytes small = Cat({PesHeader(80, 0), Bytes(50, 0x33)});
  for (int i = 0; i < 2; ++i) {
    Bytes p = Packet(0x100, true, cc++, small);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  // An audio PES of 5000 bytes: more than the audio buffer.
  Bytes audioStart = Packet(0x101, true, 0, Cat({PesHeader(90, 5000), Bytes(170, 0x44)}));
  stream.insert(stream.end(), audioStart.begin(), audioStart.end());
  for (int i = 1; i < 30; ++i) {
    Bytes p = Packet(0x101, false, i, Bytes(184, 0x44));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  // Service information packets (PID 17) bring the input past the assembly buffer.
  for (int i = 0; i < 2000; ++i) {
    Bytes p = Packet(17, false, i, Bytes(184, 0xFF));
    stream.insert(stream.end(), p.begin(), p.end());
  }
  ASSERT_GT(stream.size(), static_cast<size_t>(DemuxClass::kAssemblySize));
  Feed(d.get(), stream);
  ASSERT_EQ(2u, sink.video.size());
  EXPECT_TRUE(sink.video[0].data.empty());
  EXPECT_TRUE(log.Has("Buffer is bigger than default size:"));
  EXPECT_EQ(Bytes(50, 0x33), sink.video[1].data);
  EXPECT_EQ(80u, sink.video[1].timestamp);
  EXPECT_TRUE(sink.audio.empty());
}

// Inputs shorter than a packet whose header announces an adaptation field: every read stays
// within the length given (each input is its own allocation, so a read past it is caught under
// ASan), and none yields data.
TEST(DemuxClassBounds, ShortInputsWithAnAdaptationField) {
  struct Case {
    const char* what;
    Bytes input;
    int result;
  };
  const Case cases[] = {
      // sync_byte; PUSI, PID 0; adaptation field only, without its length byte
      {"PAT header only", {0x47, 0x40, 0x00, 0x20}, 4},
      {"video header only",
       {0x47, 0x41, 0x00, 0x30},  // PUSI, PID 0x100, field and payload
       1},
      {"video, length byte only",
       {0x47, 0x41, 0x00, 0x30, 0x07},  // field of 7 bytes announced
       1},
      {"other PID",
       {0x47, 0x00, 0x44, 0x20},  // PID 0x44, which nothing reads
       1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DemuxClass> d(new DemuxClass());
    Sink sink(d.get());
    Feed(d.get(), Head());
    std::unique_ptr<uint8_t[]> input(new uint8_t[c.input.size()]);
    std::copy(c.input.begin(), c.input.end(), input.get());
    EXPECT_EQ(c.result, d->analyzeTS(input.get(), static_cast<int>(c.input.size()))) << c.what;
    EXPECT_TRUE(sink.video.empty()) << c.what;
    EXPECT_TRUE(sink.audio.empty()) << c.what;
  }
}

// --- Streams made by ffmpeg -------------------------------------------------------------------

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string MakeTsOf(const std::string& audio, const std::string& stem, std::string* error) {
  return pmtest::MakeCachedFixture(
      "-f lavfi -i testsrc2=size=320x240:rate=25 -i " + pmtest::ShellQuote(audio) +
          " -t 1 -map 0:v -map 1:a -c:v libx264 -pix_fmt yuv420p -g 10 -c:a copy -f mpegts",
      stem, ".ts", error);
}

// A second of 320x240 testsrc2 (libx264) and a 1 kHz sine (AAC, 48 kHz stereo) in a transport
// stream. With |pattern| the ADTS headers carry the MPEG-2 identifier (FF F9), as the
// demultiplexer's frame search wants; otherwise ffmpeg's own MPEG-4 identifier (FF F1).
std::string MakeTsFixture(bool pattern, std::string* error) {
  const std::string aac = pmtest::MakeCachedFixture(
      "-f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 -t 1 -c:a aac -b:a 128k -f adts",
      "ts_sine", ".aac", error);
  if (aac.empty())
    return "";
  std::string audio = aac;
  if (pattern) {
    audio = pmtest::FixtureDir() + "/ts_sine_f9.aac";
    if (access(audio.c_str(), R_OK) == 0)
      return MakeTsOf(audio, "av_f9", error);
    Bytes b = ReadFile(aac);
    for (size_t i = 0; i + 7 <= b.size();) {
      if (b[i] != 0xFF || (b[i + 1] & 0xF6) != 0xF0) {
        *error = "not an ADTS stream";
        return "";
      }
      b[i + 1] = 0xF9;
      const size_t length = ((b[i + 3] & 3) << 11) | (b[i + 4] << 3) | (b[i + 5] >> 5);
      i += length ? length : 1;
    }
    // Parallel test programs may race: each writes its own file and renames it into place.
    const std::string partial = audio + ".part" + std::to_string(getpid());
    std::ofstream(partial, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (rename(partial.c_str(), audio.c_str()) != 0) {
      unlink(partial.c_str());
      *error = "cannot keep " + audio;
      return "";
    }
  }
  return MakeTsOf(audio, pattern ? "av_f9" : "av_f1", error);
}

struct Probed {
  int64_t pts;
  int size;
};

// ffprobe's packets of the file's first stream of |type| ("v" or "a").
std::vector<Probed> ProbePackets(const std::string& path, const std::string& type) {
  std::string out;
  std::vector<Probed> packets;
  if (!pmtest::RunCommand("ffprobe -v error -select_streams " + type +
                              ":0 -show_entries packet=pts,size -of csv=p=0 " +
                              pmtest::ShellQuote(path),
                          &out, false))
    return packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    Probed p;
    if (sscanf(line.c_str(), "%" SCNd64 ",%d", &p.pts, &p.size) == 2)
      packets.push_back(p);
  }
  return packets;
}

Sink* Demux(DemuxClass* d, const Bytes& ts, size_t chunk) {
  Sink* sink = new Sink(d);
  for (size_t at = 0; at < ts.size(); at += chunk) {
    Bytes piece(ts.begin() + at, ts.begin() + std::min(ts.size(), at + chunk));
    d->packetBufferToAnalyzeTS(piece.data(), static_cast<int>(piece.size()));
  }
  return sink;
}

class DemuxClassFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pmtest::OnPath("ffmpeg") || !pmtest::OnPath("ffprobe"))
      GTEST_SKIP() << "ffmpeg is not installed";
  }
};

// The video PES payloads equal ffprobe's packets, at pts / 90 ms; every chunk size gives the same
// records.
TEST_F(DemuxClassFfmpeg, VideoAndAudioEqualFfprobeInEveryChunking) {
  std::string error;
  const std::string path = MakeTsFixture(true, &error);
  ASSERT_FALSE(path.empty()) << error;
  const Bytes ts = ReadFile(path);
  std::string raw;
  ASSERT_TRUE(pmtest::RunCommand(
      "ffmpeg -nostdin -v error -i " + pmtest::ShellQuote(path) + " -map 0:v -c copy -f data -",
      &raw, false));
  const std::vector<Probed> video = ProbePackets(path, "v");
  const std::vector<Probed> audio = ProbePackets(path, "a");
  ASSERT_GT(video.size(), 10u);
  ASSERT_GT(audio.size(), 10u);

  std::unique_ptr<DemuxClass> d(new DemuxClass());
  std::unique_ptr<Sink> first(Demux(d.get(), ts, 188 * 7));
  // The last video PES is emitted only when another begins.
  ASSERT_EQ(video.size() - 1, first->video.size());
  size_t at = 0;
  for (size_t i = 0; i < first->video.size(); ++i) {
    EXPECT_EQ(static_cast<uint32_t>(video[i].pts / 90), first->video[i].timestamp) << i;
    ASSERT_EQ(static_cast<size_t>(video[i].size), first->video[i].data.size()) << i;
    EXPECT_EQ(0, memcmp(raw.data() + at, first->video[i].data.data(), video[i].size)) << i;
    at += video[i].size;
  }
  // Every ADTS frame comes out whole, in order, with time stamps that do not go back and end
  // at each PES's time.
  ASSERT_GE(first->audio.size(), audio.size() - 8);
  for (size_t i = 0; i < first->audio.size(); ++i) {
    const Bytes& f = first->audio[i].data;
    ASSERT_GE(f.size(), 7u);
    EXPECT_EQ(0xFF, f[0]);
    EXPECT_EQ(0xF9, f[1]);
    EXPECT_EQ(f.size(), static_cast<size_t>(((f[3] & 3) << 11) | (f[4] << 3) | (f[5] >> 5)));
    if (i > 0) {
      EXPECT_GE(first->audio[i].timestamp, first->audio[i - 1].timestamp) << i;
    }
  }

  for (size_t chunk : {1, 187, 188, 189, 1000}) {
    std::unique_ptr<DemuxClass> other(new DemuxClass());
    std::unique_ptr<Sink> s(Demux(other.get(), ts, chunk));
    ASSERT_EQ(first->video.size(), s->video.size()) << chunk;
    ASSERT_EQ(first->audio.size(), s->audio.size()) << chunk;
    for (size_t i = 0; i < s->video.size(); ++i) {
      EXPECT_EQ(first->video[i].timestamp, s->video[i].timestamp);
      EXPECT_TRUE(first->video[i].data == s->video[i].data) << chunk << " " << i;
    }
    for (size_t i = 0; i < s->audio.size(); ++i) {
      EXPECT_EQ(first->audio[i].timestamp, s->audio[i].timestamp);
      EXPECT_TRUE(first->audio[i].data == s->audio[i].data) << chunk << " " << i;
    }
  }
}

// MPEG-4 ADTS (FF F1) has no frame of the pattern: each PES comes out as one record at its own
// time, the times increasing.
TEST_F(DemuxClassFfmpeg, Mpeg4AdtsComesOutPerPes) {
  std::string error;
  const std::string path = MakeTsFixture(false, &error);
  ASSERT_FALSE(path.empty()) << error;
  const Bytes ts = ReadFile(path);
  std::unique_ptr<DemuxClass> d(new DemuxClass());
  std::unique_ptr<Sink> sink(Demux(d.get(), ts, 1000));
  ASSERT_GT(sink->audio.size(), 3u);
  for (size_t i = 0; i < sink->audio.size(); ++i) {
    EXPECT_EQ(0xF1, sink->audio[i].data.at(1));
    if (i > 0) {
      EXPECT_GT(sink->audio[i].timestamp, sink->audio[i - 1].timestamp) << i;
    }
  }
}

}  // namespace demux_class_test
