// "1) Setup / Generate" tab: the AO model list and starting LUT generation.
#include "app/compensation_tool.h"

#include "app/session_controller.h"

#include "common/accessible_names.h"
#include "common/error_text.h"
#include "common/format.h"
#include "common/prompts.h"
#include "lut/starting_generation.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Makes a decimal box and leaves adding it to a form row to the caller. The object name matches
// the member that will hold the box, and the suffix is display text only, so value() still returns
// the plain number.
QDoubleSpinBox* make_real_box(const QString& name, double lo, double hi, int decimals, double value,
                              const QString& suffix, QWidget* parent)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    // The range has to come before the value, because a spin box cuts a value to the range it has
    // at that moment. A new QDoubleSpinBox ends at 99.99, so the wavelength's 532.0 would turn
    // into 99.99 if it were set first.
    box->setRange(lo, hi);
    box->setDecimals(decimals);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

} // namespace

// Fills the members that _make_starting_points, _get_wavelength_um and refresh_ao_models read
// without a null check, so it must run before any of them. It also needs tabs and session to exist
// already.
void CompensationTool::_build_tab_setup_generate()
{
    auto* page = new QWidget(tabs);
    auto* page_layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(QStringLiteral("Starting LUT"), page);
    auto* group_layout = new QVBoxLayout(group);
    auto* form = new QFormLayout();

    spin_fmin =
        make_real_box(QStringLiteral("spin_fmin"), 1.0, 10000.0, 3, 100.0, QStringLiteral(" MHz"), group);
    spin_fmax =
        make_real_box(QStringLiteral("spin_fmax"), 1.0, 10000.0, 3, 140.0, QStringLiteral(" MHz"), group);
    spin_points = new QSpinBox(group);
    spin_points->setObjectName(QStringLiteral("spin_points"));
    spin_points->setRange(8, 4096);
    spin_points->setValue(16);
    spin_start_ampl =
        make_real_box(QStringLiteral("spin_start_ampl"), 0.0, 100.0, 1, 60.0, QStringLiteral(" %"), group);
    ao_model = new NamedComboBox(group);
    ao_model->setObjectName(QStringLiteral("ao_model"));
    ao_model->setEditable(false);
    // The only item until refresh_ao_models fills the list, so there is a current text to read
    // even before that.
    ao_model->addItem(QStringLiteral("None"));
    spin_wl_nm =
        make_real_box(QStringLiteral("spin_wl_nm"), 0.1, 20000.0, 1, 532.0, QStringLiteral(" nm"), group);
    spin_wl_nm->setToolTip(
        QStringLiteral("Optical wavelength used for AODevice theoretical phase (beam-steer)."));

    form->addRow(QStringLiteral("f_min:"), spin_fmin);
    form->addRow(QStringLiteral("f_max:"), spin_fmax);
    form->addRow(QStringLiteral("LUT points:"), spin_points);
    form->addRow(QStringLiteral("Start amplitude:"), spin_start_ampl);
    form->addRow(QStringLiteral("AO model:"), ao_model);
    form->addRow(QStringLiteral("Wavelength:"), spin_wl_nm);
    group_layout->addLayout(form);

    auto* button_row = new QHBoxLayout();
    btn_generate_download = new QPushButton(QStringLiteral("Generate starting LUT"), group);
    btn_generate_download->setObjectName(QStringLiteral("btn_generate_download"));
    button_row->addWidget(btn_generate_download);
    group_layout->addLayout(button_row);

    // Called before the group is added, since a vertical layout stacks its items in the order they
    // arrive.
    session->build_recovery_bar(page_layout, page);
    page_layout->addWidget(group);
    page_layout->addStretch(1);
    connect(btn_generate_download, &QPushButton::clicked, this, &CompensationTool::on_generate_LUT);
    tabs->addTab(page, QStringLiteral("1) Setup / Generate"));
}

// Rebuilds the list from nothing, so calling it again adds no duplicates. Clearing also drops the
// operator's choice: the first item added to the empty box, "None", becomes the current one.
void CompensationTool::refresh_ao_models()
{
    ao_model->clear();
    ao_model->addItem(QStringLiteral("None"));
    try {
        // The whole list is fetched before the first name is added, so if GetList throws, "None"
        // is still there as the one choice and the error goes to the console only.
        const std::vector<std::string> names = vexa::AODeviceList::GetList();
        for (const std::string& name : names)
            ao_model->addItem(QString::fromStdString(name));
        // One is taken off for the "None" entry: four items in the box are reported as 3 models.
        log->log(QStringLiteral("[AO models] Loaded %1 model(s).").arg(ao_model->count() - 1));
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[AO models] Could not load AO model list: %1").arg(error_text(e)));
    }
}

double CompensationTool::_get_wavelength_um() const
{
    // The box holds nanometres and the LUT functions take micrometres, so 532.0 nm becomes 0.532.
    return spin_wl_nm->value() / 1000.0;
}

std::pair<std::optional<vexa::AODevice>, std::optional<vexa::CompensationFunction>>
CompensationTool::_aodevice_get_cfunc(const QString& model_name, double wavelength_um)
{
    return lut::aodevice_cfunc(model_name, wavelength_um, log->sink());
}

std::vector<double> CompensationTool::_seed_phase_from_aodevice(const QString& model_name,
                                                                const std::vector<double>& freqs_mhz,
                                                                double wavelength_um)
{
    return lut::seed_phase_from_aodevice(model_name, freqs_mhz, wavelength_um, log->sink());
}

LUTPoints CompensationTool::_make_starting_points()
{
    // The values are matched to the request's fields by position. The two frequencies are both
    // doubles, so swapping them would still compile.
    const lut::StartingRequest request{spin_fmin->value(),      spin_fmax->value(),
                                       spin_points->value(),    spin_start_ampl->value(),
                                       ao_model->currentText(), _get_wavelength_um()};
    return lut::generate_starting_points(request, log->sink());
}

// The points are generated in full before the document is touched, so an error while generating
// leaves the current points as they were. An exception from any step here ends up both in the
// console and in an error box.
void CompensationTool::on_generate_LUT()
{
    try {
        LUTPoints points = _make_starting_points();
        // The name handed over with the change, for example "Generate 16 points" with the default
        // point count.
        const QString step = QStringLiteral("Generate %1 points").arg(points.size());
        log->log(QStringLiteral("[LUT] Generated %1 points. start_ampl=%2% interior, edges=0%.")
                     .arg(QString::number(points.size()), notation::fixed(spin_start_ampl->value(), 2)));
        // The step shows itself: the table filled anew, row 0 selected.
        session->doc().replace_points(points, step);
        log->log(QStringLiteral("[Tuning] Loaded %1 point(s). Row 0 selected.").arg(points.size()));
        _update_plot();
        prompts().information(this, QStringLiteral("LUT"), QStringLiteral("Proceed to tuning tab."));
    } catch (const std::exception& e) {
        log->log(QStringLiteral("[LUT] Generate error: %1").arg(error_text(e)));
        prompts().critical(this, QStringLiteral("Generate error"), error_text(e));
    }
}
