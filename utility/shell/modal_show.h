// Modal showing of the utility's forms and its file and folder dialogs, each behind a hook.
// The program runs the dialogs; tests install hooks that answer in their place, so that no test
// waits on a person.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace mervo {

// Shows `form` modally; its result (QDialog::Accepted or Rejected).
int ShowModal(QDialog* form);
// A hook that runs in place of the modal loop (null puts the loop back).
void SetModalHook(std::function<int(QDialog*)> hook);

enum class FileDialogKind { OpenProgram, ChooseFolder };
struct FileDialogRequest {
  FileDialogKind kind;
  std::string title;  // UTF-8
};
// The chosen host path, or nothing when the user cancelled.
std::optional<std::string> RunFileDialog(QWidget* owner, const FileDialogRequest& request);
void SetFileDialogHook(std::function<std::optional<std::string>(const FileDialogRequest&)> hook);

}  // namespace mervo
