/*
 * Binds the version check to the main window's hooks. The queue hook schedules one check on the
 * collector's pool, the completion hook claims only check items, and the upgrade action opens the
 * download page.
 */
#include "manager/windows/version_binding.h"

#include <QAction>
#include <stdexcept>

#include "concurrency/zo_thread_pool_manager.h"
#include "manager/network/maker_host.h"
#include "manager/windows/form_menu.h"
#include "ui_form_menu.h"

namespace ostrel::manager {

void BindVersionCheck(TFormMenu& form, VersionCheckTimeouts timeouts) {
  form.OnQueueVersionCheck = [&form, timeouts] {
    concurrency::TZoThreadPoolManager* pool = form.Collector().Pool();
    // Without a pool nothing is scheduled; the hook throws std::logic_error instead.
    if (pool == nullptr) throw std::logic_error("No alarm pool for the version check.");
    pool->Schedule(std::make_unique<ThreadURLVersionUpgrade>(
        kVersionProductKey, std::make_unique<platform::HttpClient>(), VersionCheckUrl(), 80,
        timeouts));
  };
  form.OnVersionCheckDone = [&form](concurrency::TZoTPWorkItem& item) {
    auto* check = dynamic_cast<ThreadURLVersionUpgrade*>(&item);
    // false tells the caller the item is not a version check; true is returned for every check,
    // whether or not a newer version was found.
    if (check == nullptr) return false;
    if (ShowsNewVersion(*check, CurrentVersionText)) {
      form.Form().ActionVersionUpgrade->setVisible(true);
    }
    return true;
  };
  QObject::connect(form.Form().ActionVersionUpgrade, &QAction::triggered, &form,
                   [&form] { ActionVersionUpgradeExecute(form); });
}

void ActionVersionUpgradeExecute(TFormMenu& form) { form.OpenMakerPage(DownloadPageAddress()); }

}  // namespace ostrel::manager
