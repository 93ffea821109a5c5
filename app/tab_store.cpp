// "3) Save / Store" tab: saving the rendered LUT to a file and storing it on the synthesiser.
#include "app/compensation_tool.h"
#include "common/durable_file.h"

#include "app/session_controller.h"

#include "common/error_text.h"
#include "common/prompts.h"
#include "lut/sorted_points.h"
#include "store/lut_store.h"
#include "storeui/window_store.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The box that ends a store; a cancelled store ends with its console line alone.
void report_store(QWidget* parent, const StoreOutcome& outcome)
{
    // There is no default label, so a compiler that checks switches over enums can point out an
    // outcome kind added later.
    switch (outcome.kind) {
    case StoreOutcome::Kind::Stored:
        prompts().information(parent, QStringLiteral("Stored"),
                              QStringLiteral("Stored as DEFAULT (see console for details)."));
        break;
    case StoreOutcome::Kind::Failed:
        prompts().critical(parent, QStringLiteral("Store error"), outcome.error);
        break;
    case StoreOutcome::Kind::Cancelled:
        break;
    }
}

} // namespace

void CompensationTool::_build_tab_export_store()
{
    auto* page = new QWidget(tabs);
    auto* page_layout = new QVBoxLayout(page);

    auto* group = new QGroupBox(QStringLiteral("Save LUT to file / Store to synthesiser"), page);
    auto* group_layout = new QVBoxLayout(group);

    auto* form = new QFormLayout();
    spin_timeout = new QDoubleSpinBox(group);
    spin_timeout->setObjectName(QStringLiteral("spin_timeout"));
    // The range is set before the value: a new QDoubleSpinBox stops at 99.99, and setValue() would
    // cut a larger default to that.
    spin_timeout->setRange(5.0, 600.0);
    spin_timeout->setDecimals(1);
    spin_timeout->setValue(kDefaultStoreTimeoutS);
    spin_timeout->setSuffix(QStringLiteral(" s"));
    form->addRow(QStringLiteral("DL/Verify timeout:"), spin_timeout);
    group_layout->addLayout(form);

    auto* buttons = new QHBoxLayout();
    btn_save_lut = new QPushButton(QStringLiteral("Save LUT (.lut)"), group);
    btn_save_lut->setObjectName(QStringLiteral("btn_save_lut"));
    btn_store_default = new QPushButton(QStringLiteral("Store as DEFAULT on synthesiser"), group);
    btn_store_default->setObjectName(QStringLiteral("btn_store_default"));
    buttons->addWidget(btn_save_lut);
    buttons->addWidget(btn_store_default);
    // The session controller must exist by now; it adds its buttons here, ahead of the stretch
    // that keeps the row to the left.
    session->build_file_buttons(buttons, group);
    buttons->addStretch();
    group_layout->addLayout(buttons);

    page_layout->addWidget(group);
    page_layout->addStretch();
    tabs->addTab(page, QStringLiteral("3) Save / Store"));

    connect(btn_save_lut, &QPushButton::clicked, this, &CompensationTool::on_save_lut);
    connect(btn_store_default, &QPushButton::clicked, this, &CompensationTool::on_store_default);
    // on_store_default() runs its store through this object, so it is made along with the button
    // that starts it.
    _store = new WindowStore(this);
}

void CompensationTool::on_save_lut()
{
    if (lut_points_global.empty()) {
        prompts().information(this, QStringLiteral("No LUT"), QStringLiteral("Generate a LUT first."));
        return;
    }
    const QString fn =
        prompts().save_file_name(this, QStringLiteral("Save LUT"), QStringLiteral("compensation.lut"),
                                 QStringLiteral("LUT files (*.lut);;All files (*.*)"));
    // An empty name means that no file was chosen: the save ends with nothing logged or written.
    if (fn.isEmpty())
        return;

    // One handler covers the refused name, the building of the table and the export, so a failure
    // in any of them leaves a console line and a box, and the "Saved" box is reached only when
    // nothing threw.
    try {
        log->log(QStringLiteral("[Save] Export requested: %1").arg(fn));
        // The exporter renames its new file over whatever has the name: a FIFO or a device node
        // picked in the dialog (as root, /dev/null) would be replaced by a file.
        if (const std::optional<QString> why = not_replaceable(fn))
            throw std::runtime_error(QStringLiteral("%1: %2").arg(fn, *why).toStdString());
        // The table is built from a sorted copy; lut_points_global keeps its own order, because
        // the rows of the Tuning tab index it directly. With points entered at 100 and then 90
        // MHz, row 0 stays the 100 MHz point.
        const vexa::CompensationTable table =
            _points_to_table_applyfunction(lut::sorted_by_frequency(lut_points_global));
        export_lut_file(vexa, table, fn, log->sink());
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[Save] Error: %1").arg(error_text(e)));
        log_save_reason(e, log->sink());
        prompts().critical(this, QStringLiteral("Save error"), error_text(e));
        return;
    }
    prompts().information(this, QStringLiteral("Saved"), QStringLiteral("Saved LUT:\n") + fn);
}

void CompensationTool::on_store_default()
{
    if (lut_points_global.empty()) {
        prompts().information(this, QStringLiteral("No LUT"), QStringLiteral("Generate a LUT first."));
        return;
    }
    // The points are read when this is called, not where it is defined, so the table holds them as
    // they stand then. It captures only the window's pointer, so the window must outlive its use.
    const auto prepare = [this] {
        log_store_request(log->sink());
        return _points_to_table_applyfunction(lut::sorted_by_frequency(lut_points_global));
    };
    // The timeout is read once, at the click; a later change in the box counts for the next store.
    // The result comes back through the callback, not as a return value.
    _store->run(device_owner, prepare, spin_timeout->value(), log->sink(),
                [this](const StoreOutcome& outcome) { report_store(this, outcome); });
}
