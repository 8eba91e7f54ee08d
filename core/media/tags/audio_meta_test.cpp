/*
 * Tests reading and writing audio tags on real files. The shared fixture has ffmpeg make the audio
 * and pictures once per suite; tests read these directly, or write to copies in a folder of their
 * own, so no test sees another's changes. Most write tests call write_media_tags and read the file
 * again through read_audio_meta, and turn to the raw tag items or file bytes where that reading
 * would hide a leftover. The last two tests need no audio file and check one helper and one
 * record.
 */
#include "core/media/tags/audio_meta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <filesystem>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::media {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not look inside an unnamed
// namespace, so it has to stand directly in tw::media. A failed comparison of Tags then prints as
// JSON instead of raw bytes.
void PrintTo(const Tags& t, std::ostream* os) { *os << record_json<json>(t).dump(); }

namespace {

// Must return void, because ASSERT_EQ leaves the function with a plain return.
void run(const std::vector<std::string>& argv) {
  // The first entry is the program and the rest are its arguments, so argv must hold at least one
  // entry.
  tw::testing::Child child(argv[0], {argv.begin() + 1, argv.end()},
                           tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(120));
  // The child's output goes into the failure message, so an ffmpeg error can be read in the test
  // log.
  ASSERT_EQ(code, 0) << child.output();
}

// The same ten fields written by ffmpeg into each format.
const std::vector<std::string> kFfmpegTags = {
    "-metadata", "title=Song",        "-metadata", "artist=Singer", "-metadata", "album=Record",
    "-metadata", "album_artist=Band", "-metadata", "genre=Jazz",    "-metadata", "date=2019-04-02",
    "-metadata", "track=7/12",        "-metadata", "disc=2/3",      "-metadata", "comment=Fine"};

// Audio files made once by ffmpeg: each format with the same tags, an MP3 and a FLAC with a back
// cover (JPEG) before a front cover (PNG), an MP3 without any tag and cover candidates.
class AudioTags : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, which keeps the slow ffmpeg
  // runs to one set. All tests share the files made here, so a test that writes must work on a
  // copy().
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    const std::string ff = "/usr/bin/ffmpeg";
    // With only errors logged, the output that run() prints on a failure is not buried in progress
    // lines; -y overwrites without asking, as nobody is there to answer.
    const std::vector<std::string> quiet = {"-loglevel", "error", "-y"};
    auto make = [&](std::vector<std::string> args) {
      std::vector<std::string> argv = {ff};
      argv.insert(argv.end(), quiet.begin(), quiet.end());
      argv.insert(argv.end(), args.begin(), args.end());
      run(argv);
    };
    // The two usable covers differ in format as well as colour, so a test can tell by MIME type
    // and bytes which one was taken.
    make({"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", d / "front.png"});
    make({"-f", "lavfi", "-i", "color=c=blue:s=8x8", "-frames:v", "1", d / "back.jpg"});
    // These two are real pictures in formats that a cover may not have, for the test of refused
    // covers.
    make({"-f", "lavfi", "-i", "color=c=green:s=8x8", "-frames:v", "1", d / "cover.gif"});
    make({"-f", "lavfi", "-i", "color=c=green:s=8x8", "-frames:v", "1", d / "cover.webp"});
    // One second of a sine tone, mono at 44100 Hz by default. The duration, channel and sample
    // rate checks rest on this.
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=d=1"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> formats = {
        {"tagged.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"tagged.flac", {"-c:a", "flac"}},
        {"tagged.ogg", {"-c:a", "libvorbis"}},
        {"tagged.m4a", {"-c:a", "aac"}},
        {"tagged.wma", {"-c:a", "wmav2"}},
    };
    for (const auto& [name, codec] : formats) {
      // The order matters: ffmpeg applies options to the next file named, so codec and metadata
      // have to come after the input and before the output path, which is pushed last.
      std::vector<std::string> args = tone;
      args.insert(args.end(), codec.begin(), codec.end());
      args.insert(args.end(), kFfmpegTags.begin(), kFfmpegTags.end());
      args.push_back(d / name);
      make(args);
    }
    // The inputs are mapped in order, so picture stream 0 is the back cover and stream 1 the
    // front. Copying the streams keeps the picture bytes unchanged, which lets a test compare the
    // extracted cover with front.png byte for byte.
    for (const char* name : {"covers.mp3", "covers.flac"})
      make({"-f",
            "lavfi",
            "-i",
            "sine=d=1",
            "-i",
            d / "back.jpg",
            "-i",
            d / "front.png",
            "-map",
            "0",
            "-map",
            "1",
            "-map",
            "2",
            "-c:v",
            "copy",
            "-metadata:s:v:0",
            "comment=Cover (back)",
            "-metadata:s:v:1",
            "comment=Cover (front)",
            "-disposition:v",
            "attached_pic",
            d / name});
    // Dropping the metadata, the ID3v2 header and the Xing frame leaves plain MPEG frames from the
    // first byte on. The tests for untagged files and for type detection depend on that.
    make({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame", "-map_metadata", "-1", "-b:a",
          "128k", "-id3v2_version", "0", "-write_xing", "0", d / "bare.mp3"});
    // Tags of another kind only: ID3v1 on an MP3; ID3v1 after a FLAC's own comments.
    write_text(d / "v1.mp3", read_text(d / "bare.mp3") + id3v1("Old", "Former"));
    make({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "flac", "-map_metadata", "-1", d / "v1.flac"});
    // Vorbis comments that name the year twice, and the comment by its other name.
    make({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "flac", "-metadata", "YEAR=1999", "-metadata",
          "DATE=2001-02-03", "-metadata", "DESCRIPTION=Described", d / "years.flac"});
    // The whole file is read before write_text is called, so the same path can serve as source and
    // target. The tag must go at the very end, because ID3v1 is looked for in the last 128 bytes.
    write_text(d / "v1.flac", read_text(d / "v1.flac") + id3v1("Old", "Former"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A 128-byte ID3v1 tag.
  static std::string id3v1(const std::string& title, const std::string& artist) {
    // The layout is fixed: 3 bytes of "TAG", then title and artist of 30 bytes each, which makes
    // 63.
    std::string t = "TAG";
    for (const std::string* field : {&title, &artist}) {
      std::string f = *field;
      // Pads a short text with zero bytes and cuts a long one: "Old" becomes 3 letters and 27
      // zeros.
      f.resize(30, '\0');
      t += f;
    }
    // The 64 zero bytes from 63 up to 127 leave the album, year and comment empty; the genre byte
    // then completes the 128.
    t.resize(127, '\0');
    t += '\xFF';  // no genre
    return t;
  }

  // A fresh copy of a fixture in the test's own folder.
  std::string copy(const std::string& name, const std::string& as = {}) {
    // The copy keeps the fixture's name unless `as` gives another. GoogleTest builds a new fixture
    // object for each test, so own_ is a different folder every time.
    const std::string to = own_ / (as.empty() ? name : as);
    std::filesystem::copy_file(*dir_ / name, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  // The shared file itself, for reading only: a change to it would reach every later test.
  std::string fixture(const std::string& name) { return *dir_ / name; }

  // Static because SetUpTestSuite runs without a fixture object; own_ below belongs to a single
  // test.
  static TempDir* dir_;
  TempDir own_;
};
TempDir* AudioTags::dir_ = nullptr;

// What a reader should give for kFfmpegTags: the date 2019-04-02 is cut to its year, and 7/12 and
// 2/3 lose their totals. The lyrics stay empty because ffmpeg was given none.
Tags ffmpeg_tags() {
  Tags t;
  t.title = "Song", t.artist = "Singer", t.album = "Record", t.album_artist = "Band";
  t.genre = "Jazz", t.year = "2019", t.track = "7", t.disc = "2", t.comment = "Fine";
  return t;
}

TEST_F(AudioTags, ReadsWhatAnotherProgramWrote) {
  struct Case {
    const char* name;
    const char* format;
    // None for MP3 and Vorbis, where no bit depth is reported.
    std::optional<std::uint32_t> bit_depth;
    std::uint32_t channels = 1;
  };
  // The MP4 sample entry ffmpeg writes for mono AAC says two channels; the library reports that.
  for (const Case& c :
       {Case{"tagged.mp3", "Mpeg", std::nullopt}, Case{"tagged.flac", "Flac", 16},
        Case{"tagged.ogg", "Vorbis", std::nullopt}, Case{"tagged.m4a", "Mp4", 16, 2}}) {
    SCOPED_TRACE(c.name);
    auto meta = read_audio_meta(fixture(c.name), own_.path());
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->tags, ffmpeg_tags());
    EXPECT_EQ(meta->format, c.format);
    // Lossy encoders work in whole frames and add padding; one MP3 frame is 1152 samples, about 26
    // ms at 44100 Hz. The length can therefore only be compared within a margin.
    EXPECT_NEAR(double(meta->duration_ms), 1000, 80);
    EXPECT_EQ(meta->sample_rate, 44100u);
    EXPECT_EQ(meta->channels, c.channels);
    EXPECT_EQ(meta->bit_depth, c.bit_depth);
    EXPECT_TRUE(meta->bitrate_kbps);
    EXPECT_EQ(meta->size, std::filesystem::file_size(fixture(c.name)));
    EXPECT_FALSE(meta->cover);
    EXPECT_FALSE(meta->lrc);
  }
  // WMA reads as Asf. ffmpeg writes the date and the comment under names of its own there, so
  // only the fields it writes under the usual names are compared.
  auto wma = read_audio_meta(fixture("tagged.wma"), own_.path());
  ASSERT_TRUE(wma) << wma.error().message;
  EXPECT_EQ(wma->format, "Asf");
  // The whole struct is compared, so the two cleared fields must come back empty.
  Tags expected = ffmpeg_tags();
  expected.year.clear();
  expected.comment.clear();
  EXPECT_EQ(wma->tags, expected);
  EXPECT_EQ(wma->sample_rate, 44100u);
  EXPECT_NEAR(double(wma->duration_ms), 1000, 80);
}

TEST_F(AudioTags, AnMp3WithoutTagsHasEmptyFields) {
  auto meta = read_audio_meta(fixture("bare.mp3"), own_.path());
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->tags, Tags{});
  EXPECT_EQ(meta->format, "Mpeg");
  EXPECT_FALSE(meta->cover);
  // Follows from the 128k that the fixture was encoded with.
  EXPECT_EQ(meta->bitrate_kbps, 128u);
  // The JSON form tells two kinds of absence apart: a text field that is not set is an empty
  // string, while an optional value that is missing is null.
  const json j = record_json<json>(*meta);
  EXPECT_TRUE(j["cover"].is_null());
  EXPECT_EQ(j["tags"]["albumArtist"], "");
  EXPECT_TRUE(j["bitDepth"].is_null());
}

// In both files the back cover comes first, so a reader that simply took the first picture would
// return the JPEG and fail here.
TEST_F(AudioTags, TheFrontCoverIsTakenOverAnEarlierPicture) {
  const std::string png = read_text(fixture("front.png"));
  for (const char* name : {"covers.mp3", "covers.flac"}) {
    SCOPED_TRACE(name);
    auto meta = read_audio_meta(fixture(name), own_.path());
    ASSERT_TRUE(meta) << meta.error().message;
    ASSERT_TRUE(meta->cover);
    EXPECT_EQ(meta->cover->mime, "image/png");
    // The file name follows the picture's MIME type, not the name of the audio file.
    EXPECT_EQ(meta->cover->path, own_ / "cover.png");
    EXPECT_EQ(meta->cover->bytes, png.size());
    EXPECT_EQ(read_text(meta->cover->path), png);
  }
}

TEST_F(AudioTags, TheCoverPictureNamesAndTypes) {
  struct Case {
    const char* declared;
    const char* mime;
    const char* ext;
  };
  // An undeclared type counts as JPEG. TIFF shows that the two functions are separate: the MIME
  // type is kept as declared, while the extension falls back to "jpg".
  for (const Case& c :
       {Case{"image/png", "image/png", "png"}, Case{"", "image/jpeg", "jpg"},
        Case{"image/gif", "image/gif", "gif"}, Case{"image/bmp", "image/bmp", "bmp"},
        Case{"image/tiff", "image/tiff", "jpg"}, Case{"image/jpeg", "image/jpeg", "jpg"}}) {
    // The picture bytes are a single letter, in which no format can be recognised, so only the
    // declared type decides.
    const std::string mime = cover_mime(EmbeddedPicture{c.declared, 3, "x"});
    EXPECT_EQ(mime, c.mime);
    EXPECT_EQ(cover_extension(mime), c.ext) << c.declared;
  }
}

TEST_F(AudioTags, AnUnwritableCoverFolderFailsTheRead) {
  // The folder "missing" is never created, and the file does have a cover to extract. The failed
  // write makes the whole read fail; it does not return the metadata without a cover.
  auto meta = read_audio_meta(fixture("covers.mp3"), own_ / "missing");
  ASSERT_FALSE(meta);
  EXPECT_TRUE(meta.error().message.starts_with("無法寫入:")) << meta.error().message;
}

TEST_F(AudioTags, TheLyricsFileBesideTheAudio) {
  // The lyrics are looked for under the audio's name with the extension lrc, so song.mp3 goes with
  // song.lrc.
  const std::string audio = copy("bare.mp3", "song.mp3");
  struct Case {
    std::string content;
    std::optional<std::string> lrc;
  };
  // 1048575 bytes, one less than 1 MiB: the longest lyrics accepted. With one byte more the lyrics
  // are left out altogether, not cut short.
  const std::string limit(0xFFFFF, 'a');
  // The last two cases cover the text itself: a leading UTF-8 byte order mark is dropped, and a
  // byte that is not valid UTF-8 becomes U+FFFD instead of failing the read.
  for (const Case& c :
       {Case{limit, limit}, Case{limit + "a", std::nullopt},
        Case{"\xEF\xBB\xBF[00:01]la", "[00:01]la"}, Case{"[00:01]\xFF", "[00:01]\xEF\xBF\xBD"}}) {
    write_text(own_ / "song.lrc", c.content);
    auto meta = read_audio_meta(audio, own_.path());
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->lrc, c.lrc) << c.content.size();
  }
  std::filesystem::remove(own_ / "song.lrc");
  EXPECT_FALSE(read_audio_meta(audio, own_.path())->lrc);
}

TEST_F(AudioTags, FilesTheGateOrTheLibraryRefuse) {
  // The name says MP3 but the content does not, and the gate goes by the content. Reading and
  // writing both pass on its text unchanged.
  write_text(own_ / "text.mp3", "just some words, not audio at all");
  auto meta = read_audio_meta(own_ / "text.mp3", own_.path());
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().message, kOpenFormatRefusedText);
  EXPECT_EQ(write_media_tags(own_ / "text.mp3", {}, CoverEdit::keep()).error().message,
            kOpenFormatRefusedText);
  // This entry has no gate, so the junk reaches the type detection and gets the other error. The
  // message is spelled out here, so a change to the prefix or the reason shows up as a failure.
  auto junk = open_audio_tags_bytes(std::string(4096, 'z'), false);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().message, "無法讀取音訊檔:格式無法辨識");
}

TEST_F(AudioTags, TheTypeIsFoundFromTheContent) {
  const std::string mp3 = read_text(fixture("bare.mp3"));
  // A minimal ID3v2 tag of 15 bytes: a 10-byte header whose last byte gives the body size, 5, then
  // the body. The length is passed explicitly because the header contains zero bytes, where a
  // plain C string would end.
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "abcde";
  struct Case {
    std::string bytes;
    std::optional<AudioFileType> type;
  };
  // Starts at the first 0xFF byte, where the sync pattern of an MPEG frame begins.
  auto frames = mp3.substr(mp3.find('\xFF'));
  // Several ID3 tags in a row are skipped, before FLAC data too. Leading zeros are searched
  // through for a limited distance: frames after 1000 bytes are found, after 1100 they are not.
  // The last case is a bare ADTS header, which also starts with 0xFF but must not be taken for
  // MPEG.
  for (const Case& c :
       {Case{frames, AudioFileType::Mpeg}, Case{id3 + id3 + frames, AudioFileType::Mpeg},
        Case{std::string(1000, '\0') + frames, AudioFileType::Mpeg},
        Case{std::string(1100, '\0') + frames, std::nullopt},
        Case{read_text(fixture("tagged.flac")), AudioFileType::Flac},
        Case{id3 + read_text(fixture("tagged.flac")), AudioFileType::Flac},
        Case{read_text(fixture("tagged.ogg")), AudioFileType::Vorbis},
        Case{read_text(fixture("tagged.m4a")), AudioFileType::Mp4},
        Case{read_text(fixture("tagged.wma")), AudioFileType::Asf},
        Case{std::string("\xFF\xF1\x50\x80\x02\x1F\xFC", 7), AudioFileType::Aac}}) {
    // Acts like a file read at an offset: 0 at or past the end, and a short count near it. With 7
    // bytes and a 16-byte buffer, a read at 5 copies 2.
    const ReadBytesAt read = [&](std::uint64_t at, std::span<char> buf) -> Result<std::size_t> {
      if (at >= c.bytes.size()) return 0;
      const std::size_t n = std::min<std::uint64_t>(buf.size(), c.bytes.size() - at);
      std::copy_n(c.bytes.data() + at, n, buf.data());
      return n;
    };
    auto type = detect_audio_file_type(read);
    // Unknown content is still a successful result that holds no type; only a failed read would be
    // an error.
    ASSERT_TRUE(type);
    EXPECT_EQ(*type, c.type) << c.bytes.size();
  }
}

// Every field and a cover written, then read back, in each format.
TEST_F(AudioTags, WrittenTagsReadBack) {
  Tags t;
  // The title checks text outside ASCII and the lyrics a line break, in every format.
  t.title = "標題", t.artist = "Artist", t.album = "Album", t.album_artist = "Album Artist";
  t.genre = "Rock", t.year = "2001", t.track = "3", t.disc = "1", t.comment = "A comment";
  t.lyrics = "la la\nla";
  const std::string png = read_text(fixture("front.png"));
  for (const char* name :
       {"tagged.mp3", "tagged.flac", "tagged.ogg", "tagged.m4a", "tagged.wma", "bare.mp3"}) {
    SCOPED_TRACE(name);
    const std::string path = copy(name);
    ::chmod(path.c_str(), 0640);
    auto written = write_media_tags(path, t, CoverEdit::set(fixture("front.png")));
    ASSERT_TRUE(written) << written.error().message;
    auto meta = read_audio_meta(path, own_.path());
    ASSERT_TRUE(meta) << meta.error().message;
    Tags expected = t;
    EXPECT_EQ(meta->tags, expected);
    ASSERT_TRUE(meta->cover);
    EXPECT_EQ(meta->cover->mime, "image/png");
    EXPECT_EQ(read_text(meta->cover->path), png);
    EXPECT_NEAR(double(meta->duration_ms), 1000, 80) << "the audio is still there";

    // Keep leaves the cover, remove takes it away.
    ASSERT_TRUE(write_media_tags(path, t, CoverEdit::keep()));
    EXPECT_TRUE(read_audio_meta(path, own_.path())->cover);
    ASSERT_TRUE(write_media_tags(path, t, CoverEdit::remove()));
    EXPECT_FALSE(read_audio_meta(path, own_.path())->cover);

    // The write puts a new file in the place of the old one, so the mode has to be carried over.
    // It was set before the first of the three writes, so all of them are covered.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
  }
  // Every round extracts its cover to the same cover.png, and removing the cover from the audio
  // leaves that extracted file alone. One forgotten temporary copy would make the count 8.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(own_.path()), {}),
            7 /* six files and the cover */)
      << "no temporary copy stays behind";
}

TEST_F(AudioTags, NumbersAndBlankTexts) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // All rounds share one file, so each also tests replacement: after "+7" has stored 7, the
  // refused "7/12" must take that value away, not leave it in place.
  const std::string path = copy("tagged.flac");
  // A number is digits with an optional plus sign, after trimming, and must fit 32 bits:
  // 4294967295 is the largest accepted. Anything else is stored as an empty field, yet the write
  // itself succeeds.
  for (const Case& c :
       {Case{" 7 ", "7"}, Case{"+7", "7"}, Case{"7/12", ""}, Case{"seven", ""}, Case{"+", ""},
        Case{"-", ""}, Case{"-7", ""}, Case{"4294967295", "4294967295"}, Case{"4294967296", ""},
        Case{"\u30007\u3000", "7"}}) {
    SCOPED_TRACE(c.given);
    Tags t = ffmpeg_tags();
    t.track = c.given, t.disc = c.given, t.year = c.given;
    t.title = "  \u3000 ";
    ASSERT_TRUE(write_media_tags(path, t, CoverEdit::keep()));
    auto meta = read_audio_meta(path, own_.path());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->tags.track, c.stored);
    EXPECT_EQ(meta->tags.disc, c.stored);
    EXPECT_EQ(meta->tags.year, c.stored);
    EXPECT_EQ(meta->tags.title, "") << "a title of blanks is removed";
  }
}

TEST_F(AudioTags, TheTrackTotalStaysWhenTheNumberChanges) {
  for (const char* name : {"tagged.mp3", "tagged.m4a"}) {
    SCOPED_TRACE(name);
    const std::string path = copy(name);
    Tags t = ffmpeg_tags();
    // The file holds 7/12 and the caller gives only the number, so the total 12 has to come from
    // the old item.
    t.track = "9";
    ASSERT_TRUE(write_media_tags(path, t, CoverEdit::keep()));
    auto file = open_audio_tags(path, false);
    ASSERT_TRUE(file);
    // The raw items are read because Tags.track carries only the number and would not show whether
    // the total survived.
    const auto items = file->file->properties();
    ASSERT_TRUE(items.contains("TRACKNUMBER"));
    EXPECT_EQ(items["TRACKNUMBER"].front().to8Bit(true), "9/12");
  }
}

TEST_F(AudioTags, AnEmptyYearRemovesTheDateAnotherProgramWrote) {
  for (const char* name : {"tagged.mp3", "tagged.flac", "tagged.ogg", "tagged.m4a"}) {
    SCOPED_TRACE(name);
    const std::string path = copy(name);
    Tags t = ffmpeg_tags();
    t.year = "";
    ASSERT_TRUE(write_media_tags(path, t, CoverEdit::keep()));
    auto file = open_audio_tags(path, false);
    ASSERT_TRUE(file);
    const auto items = file->file->properties();
    // Both names are checked on the raw items, so a date left under either one is noticed.
    EXPECT_FALSE(items.contains("DATE"));
    EXPECT_FALSE(items.contains("YEAR"));
    // Shows that only the date went, not the whole tag.
    EXPECT_EQ(read_tag_content(*file).tags.title, "Song");
  }
}

TEST_F(AudioTags, AYearAndACommentWrittenReplaceBothTheirNames) {
  const std::string path = copy("years.flac");
  auto before = read_audio_meta(path, own_.path());
  ASSERT_TRUE(before);
  EXPECT_EQ(before->tags.year, "1999") << "the year item comes before the date";
  EXPECT_EQ(before->tags.comment, "Described");
  Tags t;
  // Reading prefers YEAR to DATE, so a write that changed only DATE would still show 1999. The
  // comment is left empty here, which must also remove the text stored as DESCRIPTION.
  t.year = "2005";
  ASSERT_TRUE(write_media_tags(path, t, CoverEdit::keep()));
  auto after = read_audio_meta(path, own_.path());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->tags.year, "2005");
  EXPECT_EQ(after->tags.comment, "") << "the cleared comment does not come back";
}

// The finished copy takes the file's place: the file is never rewritten where it stands, so
// another name of the old file still holds the old content.
TEST_F(AudioTags, TheFileIsReplacedNotRewrittenInPlace) {
  const std::string path = copy("tagged.mp3");
  const std::string before = read_text(path);
  std::filesystem::create_hard_link(path, own_ / "other-name.mp3");
  Tags t = ffmpeg_tags();
  t.title = "Changed";
  ASSERT_TRUE(write_media_tags(path, t, CoverEdit::keep()));
  EXPECT_EQ(read_text(own_ / "other-name.mp3"), before);
  EXPECT_EQ(read_audio_meta(path, own_.path())->tags.title, "Changed");
}

// A file that carries only a tag of another kind gets its native one; the other stays, and its
// values never refill a field that was cleared.
TEST_F(AudioTags, TheNativeTagIsWrittenBesideAnother) {
  for (const char* name : {"v1.mp3", "v1.flac"}) {
    SCOPED_TRACE(name);
    const std::string path = copy(name);
    auto before = read_audio_meta(path, own_.path());
    ASSERT_TRUE(before) << before.error().message;
    const bool mp3 = std::string_view(name).ends_with(".mp3");
    // The FLAC file has its own (empty) comments, which come first.
    EXPECT_EQ(before->tags.title, mp3 ? "Old" : "") << "the only tag is read";
    Tags t;
    // Only the artist is given, so the title counts as cleared. If reading fell back to the ID3v1
    // tag field by field, "Old" would come back.
    t.artist = "New";
    ASSERT_TRUE(write_media_tags(path, t, CoverEdit::keep()));
    auto after = read_audio_meta(path, own_.path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->tags.artist, "New");
    EXPECT_EQ(after->tags.title, "");
    const std::string bytes = read_text(path);
    // Guards the subtraction below, which is unsigned and would wrap around for a shorter file.
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(bytes.substr(bytes.size() - 128, 6), "TAGOld") << "the ID3v1 tag is kept";
    if (mp3) {
      // The new native tag of an MP3 is ID3v2, which stands at the front of the file.
      EXPECT_TRUE(bytes.starts_with("ID3"));
    }
  }
}

TEST_F(AudioTags, ACoverMustBeAJpegOrPng) {
  const std::string path = copy("tagged.mp3");
  const std::string before = read_text(path);
  struct Case {
    std::string cover;
    std::string_view error;
  };
  write_text(own_ / "fake.png", "not a picture");
  // Two stages refuse: the GIF and WebP pass the open gate and fail the check for JPEG or PNG,
  // while the fake picture and the missing file already fail at the gate, with its text.
  for (const Case& c : {Case{fixture("cover.gif"), kCoverNotJpegOrPngText},
                        Case{fixture("cover.webp"), kCoverNotJpegOrPngText},
                        Case{own_ / "fake.png", kOpenFormatRefusedText},
                        Case{own_ / "none.jpg", kOpenFormatRefusedText}}) {
    // The empty Tags would clear every field, so unchanged bytes prove that neither the texts nor
    // the cover were touched.
    auto written = write_media_tags(path, Tags{}, CoverEdit::set(c.cover));
    ASSERT_FALSE(written) << c.cover;
    EXPECT_EQ(written.error().message, c.error);
    EXPECT_EQ(read_text(path), before) << "a refused write changes nothing";
  }
  ASSERT_TRUE(write_media_tags(path, Tags{}, CoverEdit::set(fixture("back.jpg"))));
  auto meta = read_audio_meta(path, own_.path());
  ASSERT_TRUE(meta && meta->cover);
  EXPECT_EQ(meta->cover->mime, "image/jpeg");
  EXPECT_EQ(meta->cover->path, own_ / "cover.jpg");
}

TEST(SetTagItem, TrimsReplacesAndRemoves) {
  TagLib::PropertyMap items;
  // Inserting under an existing key appends, so TITLE holds two values before the call and must
  // hold one after it.
  items.insert("TITLE", TagLib::StringList(TagLib::String("one")));
  items.insert("TITLE", TagLib::StringList(TagLib::String("two")));
  // Trimming covers Unicode spaces such as the no-break and the ideographic space, not only ASCII
  // blanks.
  set_tag_item(items, "TITLE", " \u00A0new\u3000");
  ASSERT_EQ(items["TITLE"].size(), 1u);
  EXPECT_EQ(items["TITLE"].front().to8Bit(true), "new");
  // A line separator and a blank leave nothing after trimming, so the key itself goes.
  set_tag_item(items, "TITLE", "\u2028 ");
  EXPECT_FALSE(items.contains("TITLE"));
  // An empty text for a key that was not there must not create an empty item.
  set_tag_item(items, "ARTIST", "");
  EXPECT_FALSE(items.contains("ARTIST"));
}

TEST(CoverEditRecord, ReadsItsThreeShapes) {
  // The member "t" holds the shape's name from kCoverEditNames, which must stay in the order of
  // the variant's alternatives. Only "set" carries more, its path beside the tag.
  EXPECT_EQ(record_json<json>(CoverEdit::keep()), json::parse(R"({"t":"keep"})"));
  EXPECT_EQ(record_json<json>(CoverEdit::remove()), json::parse(R"({"t":"remove"})"));
  EXPECT_EQ(record_json<json>(CoverEdit::set("/a/b.png")),
            json::parse(R"({"t":"set","path":"/a/b.png"})"));
}

}  // namespace
}  // namespace tw::media
