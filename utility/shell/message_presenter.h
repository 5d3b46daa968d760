// How the utility's message boxes reach the screen. ShowDeviceMessage composes the box (text,
// caption, style) and hands it to the presenter; tests install one that records the boxes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui_texts.h"

class QMessageBox;
class QWidget;

namespace mervo {

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Shows the box and returns when it is closed.
  virtual void Present(QWidget* owner, const MessageBoxText& box) = 0;
  // Closes every box that is open now (Exit must not wait on a person).
  virtual void CloseAll() {}
};

// The presenter in use (the Qt one until a test installs another).
MessagePresenter& Presenter();
void SetPresenter(std::unique_ptr<MessagePresenter> presenter);

// Runs `box` modally and returns its result. While it is open, AnswerOpenBoxes closes it with
// `answerOnExit` (No for a question, OK for a message). A text with a run too wide for a line
// (a long path) is shown wrapped anywhere it must be, so that the box stays inside the screen.
// The box opens on the monitor of the window it belongs to, centred on it, and wholly inside
// that monitor's free area, the window manager's frame included (box_placement.h: its owner's
// window when shown, else the program's window the person was last in, else the monitor of the
// program's last shown window or of the pointer); Ctrl+C copies its whole text wherever the
// focus is in it.
int ExecBox(QMessageBox& box, int answerOnExit);
// Watches which of the program's windows was last shown or activated, for the boxes whose owner
// is hidden (the program calls it once its application object is made; ExecBox does too).
void WatchShownWindows();
// A window of the program (the progress window) opens where a box opened for it would: on the
// monitor of its owner's window when that is shown, else of the program's window the person was
// last in, centred on that window and wholly inside the monitor's free area. Called before its
// first show (from its first show event, say), it places the window at that show; later shows
// put it where it was when it was hidden, also where the person moved it.
void PlaceOnFirstShow(QWidget& window);
// Ending the program: every box open now is answered as ExecBox was told, and every box the
// presenter is asked for after that is taken as read (the program never waits on a person
// while it ends; the resident window's Ending says when).
void AnswerOpenBoxes();
// The answer a Yes/No question gets without being shown: MERVO_ANSWER's (yes or no), or No
// while the program ends; none when the person is to be asked.
std::optional<bool> AnswerWithoutAsking();
// A Yes/No warning question of a form (deleting an entry): traced as "ask " and "answer " with
// its text, answered at once by MERVO_ANSWER=yes|no, and No while the program ends.
bool AskWarningQuestion(QWidget* owner, const std::string& caption, const std::string& text);
// Brings the boxes open now in front, the last opened on top, with the focus; false when none
// is open.
bool RaiseOpenBoxes();

// The one message box of the utility (see ui_texts.h); afterwards the resident window's border
// icons are set back to the set TMainForm saved.
// `detail`, when given, follows the text after a blank (the name a refusal is about).
void ShowDeviceMessage(QWidget* owner, DeviceCode code, TextId textId, bool isDeviceCode,
                       MessageKind kind, const std::string& detail = {});

}  // namespace mervo
