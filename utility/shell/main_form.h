// The job forms as far as the shell uses them. TMainForm stands in for the scan and copy
// settings dialog that runs the jobs: its target list FuncCombox and ImageList1, FormShow
// filling them from the program ini, FuncComboxChange, and HandleDeviceCommand with its
// refusals and balloons. The jobs themselves come later; until then TMainForm records the job
// calls it receives. TStatusForm is the progress window whose window tells that a job runs.
// The other forms of the start-up order are empty until their Parts are built.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <memory>
#include <string>
#include <vector>

#include "add_speed_dial_form.h"
#include "edit_form.h"
#include "phbk_form.h"
#include "wab_form.h"
#include "win/types.h"

namespace mervo {

class TLogoForm;
class WindowLink;

class TMainForm : public QDialog {
 public:
  explicit TMainForm(TLogoForm* logo);
  ~TMainForm() override;

  void FormShow();
  void FuncComboxChange(QObject* sender);
  void HandleDeviceCommand(WPARAM wParam, LPARAM lParam);
  void RunScanToJob();
  void RunCopyJob();
  void LaunchTargetApplication();
  HWND Handle() const { return hwnd_; }

  QComboBox* FuncCombox = nullptr;
  QComboBox* StyleCombox = nullptr;
  std::vector<QIcon> ImageList1;
  QTabWidget* SettingPageControl = nullptr;
  QWidget* CopyTabSheet = nullptr;
  QWidget* ApTabSheet = nullptr;
  QWidget* WaterTabSheet = nullptr;
  QLabel* ApInfolbl = nullptr;
  QLabel* Copylbl = nullptr;
  QLabel* Scalelbl = nullptr;
  BYTE FPreview = 0;
  int FSetupMode = 0;
  // What the stand-in was asked to do, in order ("scan-to 2", "refused scan-to: job window").
  std::vector<std::string> JobCalls;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool JobWindowExists() const;
  TLogoForm* logo_;
  HWND hwnd_ = nullptr;
  std::shared_ptr<WindowLink> link_;
  bool shot_ = false;
};

class TStatusForm : public QDialog {
 public:
  TStatusForm();
  ~TStatusForm() override;
  BYTE CancelFlag = 0;

 private:
  HWND hwnd_ = nullptr;
  std::shared_ptr<WindowLink> link_;
};

// The job window of this process, when one exists.
TStatusForm* JobWindow();

// Forms of the start-up order whose Parts come later.
class TEditApForm : public QDialog {};
class TSetupForm : public QDialog {};

// Writes a PNG of `form` into MERVO_SHOTS (once per name).
void WriteShot(QWidget* form, const char* name);

}  // namespace mervo
