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

// Shows `form` modally to the window that opens it (ModalOwner); its result
// (QDialog::Accepted or Rejected).
int ShowModal(QDialog* form, QWidget* opener = nullptr);
// The window `form` is modal to: `opener`'s window when given, else that of the form shown
// modally at this moment, else the resident window (null when none exists).
QWidget* ModalOwner(QDialog* form, QWidget* opener = nullptr);
// A hook that runs in place of the modal loop (null puts the loop back).
void SetModalHook(std::function<int(QDialog*)> hook);

enum class FileDialogKind { OpenProgram, ChooseFolder };
struct FileDialogRequest {
  FileDialogKind kind;
  std::string title;        // UTF-8
  std::string startFolder;  // the host folder it opens in (empty: the dialog's own choice)
};
// The chosen host path, or nothing when the user cancelled.
std::optional<std::string> RunFileDialog(QWidget* owner, const FileDialogRequest& request);
void SetFileDialogHook(std::function<std::optional<std::string>(const FileDialogRequest&)> hook);

// The folder a file or folder dialog opens in for the host path a field shows (with `isFile`,
// a program: its folder): that folder when it exists, else the nearest one above it that does;
// the user's home folder for text that is no absolute path, or when only "/" is left.
std::string DialogStartFolder(const std::string& hostPath, bool isFile);

}  // namespace mervo
