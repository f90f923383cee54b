// The recording session as the buttons and keys drive it: flags, button texts, the working file.

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/recorder_app.h"
#include "platform/audio/sound_encoder.h"
#include "recorder_fixture.h"

namespace vt::testing {
namespace {

using Dlg = CAudioRecorderDlg;

// Three groups of radios: channels (two), sample rate (four) and bits per sample (two).
constexpr Dlg::ControlId kFormatRadios[] = {Dlg::kMono,      Dlg::kStereo,    Dlg::kRate8000,
                                            Dlg::kRate11025, Dlg::kRate22050, Dlg::kRate44100,
                                            Dlg::kBits8,     Dlg::kBits16};

class Session_ : public RecorderFixture {
 protected:
  // Counts the enabled radios. A count between 0 and 8 fails the test, and the result is true only
  // when all eight are enabled.
  bool RadiosEnabled() const {
    int enabled = 0;
    for (auto id : kFormatRadios) enabled += window_->Radio(id).Enabled();
    EXPECT_TRUE(enabled == 0 || enabled == 8) << "radios enabled one by one";
    return enabled == 8;
  }
  void ExpectTexts(Dlg::ControlId id, const std::string& label, const std::string& tip) {
    EXPECT_EQ(window_->ButtonLabel(id), label);
    EXPECT_EQ(window_->Button(id).TipText(), tip);
  }
  // Data chunk size and the file's length agree with the bytes recorded.
  std::uint32_t DataBytes() {
    // The data chunk's size is read as a host-order uint32 at offset 42, the four bytes just
    // before the samples that start at 46.
    const std::string wav = ReadAll(WorkingFile());
    EXPECT_GE(wav.size(), 46u);
    std::uint32_t data = 0;
    std::memcpy(&data, wav.data() + 42, 4);
    // The file is the 46-byte header, the data and one pad byte when the size is odd. For example,
    // 17640 data bytes give a 17686-byte file.
    EXPECT_EQ(wav.size(), 46u + data + (data & 1));
    return data;
  }
};

TEST_F(Session_, StartsIdleWithTheDefaultFormatChecked) {
  EXPECT_EQ(engine_->GetFormatChoice().channels, 2);
  EXPECT_EQ(engine_->GetFormatChoice().samples_per_sec, 44100);
  EXPECT_EQ(engine_->GetFormatChoice().bits_per_sample, 16);
  for (auto id : kFormatRadios) {
    const bool default_choice = id == Dlg::kStereo || id == Dlg::kRate44100 || id == Dlg::kBits16;
    EXPECT_EQ(window_->Radio(id).Checked(), default_choice) << id;
  }
  EXPECT_TRUE(RadiosEnabled());
  ExpectTexts(Dlg::kPlay, "Play Sound", "Play last recorded");
  // Both volume sliders start at the top of the range.
  EXPECT_EQ(window_->RecordVolume().GetPos(), 100);
  EXPECT_EQ(window_->PlayVolume().GetPos(), 100);
}

TEST_F(Session_, FormatRadiosSetOnlyTheirOwnValue) {
  struct Case {
    Dlg::ControlId radio;
    audio::FormatChoice expected;
  };
  // A click changes only its own value, so each row carries the earlier values forward. From the
  // default {2, 44100, 16}, kRate8000 gives {2, 8000, 16}, and then kMono gives {1, 8000, 16}. The
  // last row ends on {2, 44100, 16} again.
  const Case cases[] = {
      {Dlg::kRate8000, {2, 8000, 16}}, {Dlg::kMono, {1, 8000, 16}},
      {Dlg::kBits8, {1, 8000, 8}},     {Dlg::kRate22050, {1, 22050, 8}},
      {Dlg::kStereo, {2, 22050, 8}},   {Dlg::kRate11025, {2, 11025, 8}},
      {Dlg::kBits16, {2, 11025, 16}},  {Dlg::kRate44100, {2, 44100, 16}},
  };
  for (const auto& c : cases) {
    window_->Radio(c.radio).Click();
    const auto choice = engine_->GetFormatChoice();
    EXPECT_EQ(choice.channels, c.expected.channels) << c.radio;
    EXPECT_EQ(choice.samples_per_sec, c.expected.samples_per_sec) << c.radio;
    EXPECT_EQ(choice.bits_per_sample, c.expected.bits_per_sample) << c.radio;
    EXPECT_TRUE(window_->Radio(c.radio).Checked());
  }
  // Each group keeps exactly one radio checked.
  EXPECT_FALSE(window_->Radio(Dlg::kMono).Checked());
  // The first radios clicked in the rate and bits groups are unchecked again by the later clicks
  // in their groups.
  EXPECT_FALSE(window_->Radio(Dlg::kRate8000).Checked());
  EXPECT_FALSE(window_->Radio(Dlg::kBits8).Checked());
}

TEST_F(Session_, RecordPauseResumeStopWalksTheStatesWithTheirTexts) {
  window_->OnRecordStop();
  EXPECT_EQ(Session().recording, 1);
  // While recording, every format radio is disabled together.
  EXPECT_FALSE(RadiosEnabled());
  ExpectTexts(Dlg::kRecord, "Stop Recording", "Stop recording");
  Feed(0.5, 0x11);

  window_->OnPauseResume();
  EXPECT_EQ(Session().recording_paused, 1);
  ExpectTexts(Dlg::kPause, "Resume", "Resume recording");
  Feed(0.5, 0x22);  // left out

  window_->OnPauseResume();
  EXPECT_EQ(Session().recording_paused, 0);
  ExpectTexts(Dlg::kPause, "Pause", "Pause recording");
  Feed(0.25, 0x33);

  window_->OnRecordStop();
  EXPECT_EQ(Session().recording, 0);
  EXPECT_TRUE(RadiosEnabled());
  ExpectTexts(Dlg::kRecord, "Record Sound", "Start recording sound");
  // The default format is 44100 × 2 channels × 2 bytes = 176400 bytes a second. Only the 0.5 s
  // before the pause and the 0.25 s after it are kept: 132300 bytes.
  EXPECT_EQ(DataBytes(), static_cast<std::uint32_t>(0.75 * 176400));
  const std::string wav = ReadAll(WorkingFile());
  // The search starts past the header, at byte 46, for 0x22, the value fed only during the pause.
  EXPECT_EQ(wav.find('\x22', 46), std::string::npos) << "sound of the pause was kept";
}

TEST_F(Session_, PauseDoesNothingWhenIdleAndRecordClearsAPause) {
  window_->OnPauseResume();
  EXPECT_EQ(Session().recording_paused, 0);
  window_->OnRecordStop();
  window_->OnPauseResume();
  window_->OnRecordStop();  // stop while paused
  EXPECT_EQ(Session().recording_paused, 0);
  // Stopping while paused, with nothing fed, leaves a valid file with an empty data chunk.
  EXPECT_EQ(DataBytes(), 0u);
  window_->OnRecordStop();  // the next recording starts unpaused
  Feed(0.1);
  window_->OnRecordStop();
  // 0.1 × 176400 = 17640 bytes, so the new recording was not held paused.
  EXPECT_EQ(DataBytes(), static_cast<std::uint32_t>(0.1 * 176400));
}

TEST_F(Session_, PlayAndSaveDoNothingWhileTheWriterHoldsTheFile) {
  window_->OnRecordStop();
  Feed(0.2);
  save_choice_ = (folder_ / "copy.wav").string();
  window_->OnSaveRecording();
  window_->OnPlayStop();
  // Save is refused before its dialog opens, and Play does not end the recording.
  EXPECT_EQ(save_dialogs_, 0);
  EXPECT_EQ(Session().recording, 1);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "copy.wav"));
}

TEST_F(Session_, SaveWithoutARecordingShowsNoDialog) {
  window_->OnSaveRecording();
  // With no recording, nothing is asked and no error is shown.
  EXPECT_EQ(save_dialogs_, 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Session_, SaveCopiesTheRecordingByteForByteUnderAWavName) {
  window_->OnRecordStop();
  Feed(0.3);
  window_->OnRecordStop();
  save_choice_ = (folder_ / "take one").string();
  window_->OnSaveRecording();
  EXPECT_EQ(save_dialogs_, 1);
  EXPECT_TRUE(errors_.empty());
  // The typed name gets ".wav" added, and the copy matches the working file byte for byte.
  EXPECT_EQ(ReadAll((folder_ / "take one.wav").string()), ReadAll(WorkingFile()));

  save_choice_.reset();  // cancelled
  window_->OnSaveRecording();
  // A cancelled dialog counts as shown but causes no error.
  EXPECT_EQ(save_dialogs_, 2);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Session_, SaveAsksBeforeReplacingAFileTheDialogDidNotSee) {
  window_->OnRecordStop();
  Feed(0.3);
  window_->OnRecordStop();
  const std::string take = ReadAll(WorkingFile());
  const std::string keep = (folder_ / "keep.wav").string();
  struct Case {
    std::string typed;  // what the dialog gave back (it asked about that name)
    bool exists;        // keep.wav is there before the save
    bool answer;        // Replace?
    bool asked;
    bool replaced;
  };
  // The window asks only when it added the extension itself and the result already exists. A name
  // typed with ".wav" was already covered by the dialog, so it is replaced without a question, and
  // a missing file is never asked about.
  const Case cases[] = {
      {(folder_ / "keep").string(), true, false, true, false},
      {(folder_ / "keep").string(), true, true, true, true},
      {keep, true, false, false, true},  // the dialog's own question covered it
      {(folder_ / "keep").string(), false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + (c.exists ? " over an existing file" : ""));
    // Each case sets up keep.wav anew, so no case depends on what the one before it left.
    std::filesystem::remove(keep);
    if (c.exists) std::ofstream(keep) << "an older take";
    replace_questions_.clear();
    replace_answer_ = c.answer;
    save_choice_ = c.typed;
    window_->OnSaveRecording();
    EXPECT_EQ(replace_questions_,
              c.asked ? std::vector<std::string>{keep} : std::vector<std::string>{});
    EXPECT_EQ(ReadAll(keep), c.replaced ? take : "an older take");
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(Session_, ACompressedSaveRunsInTheBackgroundAndLandsWholeOrNotAtAll) {
  if (!audio::CanEncodeSoundFiles()) GTEST_SKIP() << "this system saves WAV files only";
  window_->OnRecordStop();
  Feed(0.5);
  window_->OnRecordStop();
  const auto save_and_wait = [&](const std::string& typed, SaveType type) {
    save_choice_ = typed;
    save_type_choice_ = type;
    window_->OnSaveRecording();
    // Polls for up to about ten seconds. Each turn runs the window's pending work, so a save's
    // completion that was handed to the window can run.
    for (int i = 0; i < 1000 && window_->RunningSave(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      win::RunPendingWork();
    }
    // This ASSERT leaves only the lambda, so the test goes on after it fails.
    ASSERT_EQ(window_->RunningSave(), nullptr) << "the save did not end";
  };
  const auto names_in = [](const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };

  // The type the dialog says was chosen gives the extension.
  save_and_wait((folder_ / "take").string(), SaveType::kFlac);
  EXPECT_TRUE(errors_.empty());
  // The chosen type sets the extension, and the FLAC signature shows the file was really encoded.
  EXPECT_EQ(ReadAll((folder_ / "take.flac").string()).substr(0, 4), "fLaC");
  window_->Display().RefreshValues();
  // Once the save ends, the progress value goes back to -1.
  EXPECT_EQ(window_->Display().Values().save_percent, -1);

  // Failures name the chosen file and leave nothing behind: a folder that is not there, and a
  // folder in the way of the finished file (found only when it takes its name).
  const std::string gone = (folder_ / "gone" / "take.mp3").string();
  const std::string in_the_way = (folder_ / "box.opus").string();
  std::filesystem::create_directory(in_the_way);
  save_and_wait(gone, SaveType::kWav);
  save_and_wait(in_the_way, SaveType::kWav);
  EXPECT_EQ(errors_, (std::vector<std::string>{gone + " contains an invalid path.",
                                               "Access to " + in_the_way + " was denied."}));
  // No temporary file is left in the folder; the working file lives in sounds/.
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"box.opus", "sounds", "take.flac"}));
  EXPECT_TRUE(std::filesystem::is_empty(in_the_way));
  EXPECT_TRUE(notices_.empty());
}

#ifndef _WIN32  // FIFOs are POSIX's
TEST_F(Session_, SomethingElseInPlaceOfTheWorkingFileIsRefusedAtOnce) {
  std::filesystem::remove(WorkingFile());
  // A FIFO takes the working file's place, with owner-only permissions.
  ASSERT_EQ(::mkfifo(WorkingFile().c_str(), 0600), 0);
  save_choice_ = (folder_ / "copy.wav").string();
  // Opening a FIFO for reading would wait for a writer: each of these would hang.
  window_->OnPlayStop();
  window_->OnSaveRecording();
  // Both commands return at once, each reporting the working file itself.
  ASSERT_EQ(errors_.size(), 2u);
  for (const std::string& error : errors_)
    EXPECT_EQ(error, "Access to " + WorkingFile() + " was denied.");
  EXPECT_EQ(Session().playing, 0);
  EXPECT_EQ(save_dialogs_, 0);
}
#endif

TEST_F(Session_, SavingOntoTheWorkingFileIsASharingViolationAndKeepsIt) {
  window_->OnRecordStop();
  Feed(0.3);
  window_->OnRecordStop();
  const std::string before = ReadAll(WorkingFile());
  save_choice_ = WorkingFile();
  window_->OnSaveRecording();
  ASSERT_EQ(errors_.size(), 1u);
  // The target is the file the save reads from, and that file is left as it was.
  EXPECT_EQ(errors_[0], "A sharing violation occurred while accessing " + WorkingFile() + ".");
  EXPECT_EQ(ReadAll(WorkingFile()), before);
}

TEST_F(Session_, CloseAsksAndCompletesARunningRecording) {
  window_->OnRecordStop();
  Feed(0.2);
  confirm_answer_ = false;
  window_->OnCloseCommand();
  EXPECT_EQ(confirmations_, 1);
  EXPECT_EQ(Session().recording, 1);
  // Refusing keeps the recording running and the window open.
  EXPECT_FALSE(window_->ModalEnded());

  confirm_answer_ = true;
  window_->OnCloseCommand();
  EXPECT_TRUE(window_->ModalEnded());
  EXPECT_EQ(Session().recording, 0);
  // Accepting finishes the recording first: 0.2 × 176400 = 35280 data bytes.
  EXPECT_EQ(DataBytes(), static_cast<std::uint32_t>(0.2 * 176400));
}

TEST_F(Session_, ThePlatformsCloseRequestAlsoCompletesTheRecording) {
  window_->OnRecordStop();
  Feed(0.2);
  window_->DispatchCloseRequest();
  EXPECT_TRUE(window_->ModalEnded());
  // The platform's request closes the window without asking.
  EXPECT_EQ(confirmations_, 0);
  EXPECT_EQ(DataBytes(), static_cast<std::uint32_t>(0.2 * 176400));
}

TEST_F(Session_, KeyFilterRunsTheFiveCommandsAndSwallowsEveryOtherKey) {
  using win::Key;
  const auto press = [this](Key key, bool alt = false) {
    // The second argument is the window the key is aimed at, and nullptr stands for another
    // window. A true result means the filter took the key.
    return CRecorderApp::ProcessMessageFilter(*window_, window_.get(), {key, alt});
  };
  EXPECT_TRUE(press(Key::kF1));
  // F1 opens the help index under the program folder.
  EXPECT_EQ(help_pages_, std::vector<std::string>{Paths().program_folder + "help/index.html"});
  EXPECT_TRUE(press(Key::kF5));
  EXPECT_EQ(Session().recording, 1);
  EXPECT_TRUE(press(Key::kF8));
  EXPECT_EQ(Session().recording_paused, 1);
  EXPECT_TRUE(press(Key::kF8));
  // F4 is taken even though playing is refused during a recording.
  EXPECT_TRUE(press(Key::kF4));  // nothing to play while recording
  EXPECT_TRUE(press(Key::kF5));
  EXPECT_EQ(Session().recording, 0);
  confirm_answer_ = false;
  // F9 asks to close; the false answer keeps the window open.
  EXPECT_TRUE(press(Key::kF9));
  EXPECT_EQ(confirmations_, 1);

  for (Key key : {Key::kF2, Key::kF3, Key::kF6, Key::kF7, Key::kF11, Key::kF12, Key::kEscape,
                  Key::kReturn, Key::kTab, Key::kLeft, Key::kOther}) {
    // Every other key is taken too, and none of them closes, records or asks, as the checks after
    // the loop show.
    EXPECT_TRUE(press(key)) << static_cast<int>(key);
  }
  EXPECT_FALSE(window_->ModalEnded());
  EXPECT_EQ(Session().recording, 0);
  EXPECT_EQ(confirmations_, 1);

  // Alt combinations and keys of other windows pass untouched.
  EXPECT_FALSE(press(Key::kF4, true));
  // Keys aimed at another window are not handled, so F5 starts no recording.
  EXPECT_FALSE(CRecorderApp::ProcessMessageFilter(*window_, nullptr, {Key::kF5, false}));
  EXPECT_EQ(Session().recording, 0);

  // A focused slider keeps its arrow keys.
  window_->SetFocus(&window_->RecordVolume());
  // With the slider focused, Left passes on to it, while F2 is still taken.
  EXPECT_FALSE(press(Key::kLeft));
  EXPECT_TRUE(press(Key::kF2));
}

}  // namespace
}  // namespace vt::testing
