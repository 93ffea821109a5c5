// Interpolation styles ("LUT Interpolation (rendering)" group) and table rendering.
#include "app/compensation_tool.h"

#include "app/session_controller.h"

#include "common/accessible_names.h"
#include "lut/interp_styles.h"
#include "lut/table_render.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Lets the operator choose how amplitude and phase are interpolated when points become a
// compensation table. The two combo boxes and the tuning session are kept in step both ways: a
// changed box writes both styles to the session and redraws the plot, while a replayed style or
// changed document sets the boxes quietly. The group must be built before its signals are
// connected, since the connections use the boxes. Rendering reads the current style values at each
// call.
QComboBox* make_style_box(const QString& name, const lut::InterpItems& items, int current_index,
                          QWidget* parent)
{
    auto* box = new NamedComboBox(parent);
    box->setObjectName(name);
    // Items go in list order, so a box index is also an index into the list that the index and
    // value lookups use.
    for (const auto& item : items)
        box->addItem(item.first);
    box->setCurrentIndex(current_index);
    return box;
}

} // namespace

void CompensationTool::_build_interp_group(QVBoxLayout* tuning_group_layout)
{
    auto* group = new QGroupBox(QStringLiteral("LUT Interpolation (rendering)"));
    auto* form = new QFormLayout(group);
    cmb_amp_interp = make_style_box(QStringLiteral("cmb_amp_interp"), _interp_items,
                                    _interp_index_for_value(amp_interp_style), group);
    cmb_phase_interp = make_style_box(QStringLiteral("cmb_phase_interp"), _interp_items,
                                      _interp_index_for_value(phase_interp_style), group);
    form->addRow(QStringLiteral("Amplitude:"), cmb_amp_interp);
    form->addRow(QStringLiteral("Phase:"), cmb_phase_interp);
    tuning_group_layout->addWidget(group);
}

void CompensationTool::_connect_interp_signals()
{
    for (QComboBox* box : {cmb_amp_interp, cmb_phase_interp})
        connect(box, &QComboBox::currentIndexChanged, this, [this](int) { _on_interp_changed(); });
    session::TuningSession* doc = &session->doc();
    connect(doc, &session::TuningSession::stylesReplayed, this, [this] {
        _show_styles();
        // _show_styles blocks the boxes' signals, so _on_interp_changed does not run and the plot
        // has to be redrawn here.
        _update_plot();
    });
    // Before the points of the same document are drawn.
    connect(doc, &session::TuningSession::documentChanged, this, &CompensationTool::_show_styles);
}

void CompensationTool::_show_styles()
{
    // Unblocked, setting the amplitude box would run _on_interp_changed while the phase box still
    // showed its old entry, and that old phase style would be written back to the session.
    const QSignalBlocker block_amp(cmb_amp_interp);
    const QSignalBlocker block_phase(cmb_phase_interp);
    cmb_amp_interp->setCurrentIndex(_interp_index_for_value(amp_interp_style));
    cmb_phase_interp->setCurrentIndex(_interp_index_for_value(phase_interp_style));
}

int CompensationTool::_interp_index_for_value(int style) const
{
    return lut::interp_index_for_value(_interp_items, style);
}

int CompensationTool::_interp_value_for_index(int index) const
{
    return lut::interp_value_for_index(_interp_items, index);
}

void CompensationTool::_on_interp_changed()
{
    // Both styles are read again whichever box changed; nothing is sent to the synthesiser, the
    // styles take effect on the next rendering.
    session->doc().set_styles({_interp_value_for_index(cmb_amp_interp->currentIndex()),
                               _interp_value_for_index(cmb_phase_interp->currentIndex())});
    log->log(QStringLiteral("[Interp] Amplitude=%1 (%2)  Phase=%3 (%4)")
                 .arg(cmb_amp_interp->currentText(), QString::number(amp_interp_style),
                      cmb_phase_interp->currentText(), QString::number(phase_interp_style)));
    _update_plot();
}

vexa::CompensationTable CompensationTool::_points_to_table_applyfunction(const LUTPoints& points)
{
    // Without a log, the renderer gets a default-constructed sink, so a table can be rendered
    // before a log exists.
    return lut::render_points_to_table(points, lut::named_render_styles(amp_interp_style, phase_interp_style),
                                       log ? log->sink() : LogSink());
}
