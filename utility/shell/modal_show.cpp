#include "modal_show.h"

#include <QApplication>
#include <QDialog>
#include <QWindow>
#include <QDir>
#include <QFileDialog>
#include <filesystem>
#include <system_error>

#include "logo_form.h"

namespace mervo {

namespace {

std::function<int(QDialog*)>& ModalHook() {
  static std::function<int(QDialog*)> hook;
  return hook;
}

std::function<std::optional<std::string>(const FileDialogRequest&)>& FileHook() {
  static std::function<std::optional<std::string>(const FileDialogRequest&)> hook;
  return hook;
}

}  // namespace

QWidget* ModalOwner(QDialog* form, QWidget* opener) {
  QWidget* owner = opener ? opener : QApplication::activeModalWidget();
  if (!owner || owner == form) owner = LogoForm();
  return owner && owner != form ? owner->window() : nullptr;
}

int ShowModal(QDialog* form, QWidget* opener) {
  if (ModalHook()) return ModalHook()(form);
  // Modal to the window that opens it (the form shown modally now, else the resident window)
  // and the windows that window is modal to, not to the whole program: the tray icon and its
  // menu stay usable (Show, Hide, Exit) while a form is open.
  if (QWidget* owner = ModalOwner(form, opener)) {
    form->winId();
    owner->winId();
    form->windowHandle()->setTransientParent(owner->windowHandle());
    form->setWindowModality(Qt::WindowModal);
  }
  return form->exec();
}

void SetModalHook(std::function<int(QDialog*)> hook) {
  ModalHook() = std::move(hook);
}

std::optional<std::string> RunFileDialog(QWidget* owner, const FileDialogRequest& request) {
  if (FileHook()) return FileHook()(request);
  QFileDialog dialog(owner, QString::fromUtf8(request.title.c_str()));
  if (!request.startFolder.empty())
    dialog.setDirectory(QString::fromStdString(request.startFolder));
  if (request.kind == FileDialogKind::ChooseFolder) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    // Programs: files the user may execute.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::string DialogStartFolder(const std::string& hostPath, bool isFile) {
  std::filesystem::path folder(hostPath);
  if (isFile) folder = folder.parent_path();
  std::error_code ec;
  while (folder.is_absolute() && folder != folder.root_path()) {
    if (std::filesystem::is_directory(folder, ec)) return folder.string();
    folder = folder.parent_path();
  }
  return QDir::homePath().toStdString();
}

void SetFileDialogHook(std::function<std::optional<std::string>(const FileDialogRequest&)> hook) {
  FileHook() = std::move(hook);
}

}  // namespace mervo
