// The tool's one main window. Its operations are split over one source file
// per tab or concern:
//   compensation_tool.cpp   frame, construction order, enabled controls
//   tab_setup.cpp           "1) Setup / Generate": starting LUT generation
//   lut_render.cpp          interpolation styles and table rendering
//   tab_tuning.cpp          "2) Tuning": frame, point table and point editor
//   tuning_rf.cpp           calibration tone, control row, RF drive controls
//   tuning_plot.cpp         response plot
//   tab_store.cpp           "3) Save / Store"
//   help_hooks.cpp          help overlay wiring
//   session_controller.*    the tuning session: undo and redo, session files, autosave; it reaches
//                           the window through its host (session_host.h)
//   calibration_hook.*      the "Measure && flatten…" button and its panel
#pragma once

#include "app/console_logger.h"
#include "lut/lut_point.h"

#include <vexalib/vexalib.h>

#include <QMainWindow>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class QCPItemLine;
class QCustomPlot;
class QCPAxis;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QVBoxLayout;
class DeviceOwner;
class HelpOverlay;
class SessionController;
struct RfLevels;
class WheelFineAdjust;
class WindowStore;

namespace session {
struct RfDrive;
} // namespace session

class CompensationTool : public QMainWindow {
    Q_OBJECT

public:
    explicit CompensationTool(vexa::VexaSystem handle, QWidget* parent = nullptr);
    ~CompensationTool() override;

    // ------------------------------------------------------------ frame
    void _set_enabled_state(bool connected);
    // The device controls while another holder (a calibration, a store) has the synthesiser:
    // greyed, their tooltips saying why; as before once it is free.
    void _show_device_holder();

    // ------------------------------------------------------------ setup / generate
    void _build_tab_setup_generate();
    void refresh_ao_models();
    double _get_wavelength_um() const;
    // (model, function), or both absent when no model is chosen.
    std::pair<std::optional<vexa::AODevice>, std::optional<vexa::CompensationFunction>>
    _aodevice_get_cfunc(const QString& model_name, double wavelength_um);
    std::vector<double> _seed_phase_from_aodevice(const QString& model_name,
                                                  const std::vector<double>& freqs_mhz, double wavelength_um);
    LUTPoints _make_starting_points();
    void on_generate_LUT();

    // ------------------------------------------------------------ rendering
    void _build_interp_group(QVBoxLayout* tuning_group_layout);
    void _connect_interp_signals();
    int _interp_index_for_value(int style) const;
    int _interp_value_for_index(int index) const;
    void _on_interp_changed();
    // The style boxes show the session's styles, quietly.
    void _show_styles();
    vexa::CompensationTable _points_to_table_applyfunction(const LUTPoints& points);

    // ------------------------------------------------------------ tuning: points
    void _build_tab_tuning();
    LUTPoints& _active_points();
    std::optional<int> _selected_index() const;
    // The one view of the point list: every step that changes points shows here, as the session
    // says (TuningSession::pointsChanged): `row` the one point that changed, or -1 for a new list
    // with `selected` the row to select (-1: none). The selected point goes on the sliders, the
    // labels and the tone, and the plot follows.
    void _show_points(int row, int selected);
    void on_point_selected();
    void on_table_item_changed(QTableWidgetItem* item);
    void on_point_ampl_changed(int v);
    void on_point_phase_changed(int v);

    // ------------------------------------------------------------ tuning: tone and RF drive
    static const int kToneDebounceMs; // tone timer interval, see tuning_rf.cpp
    void _build_control_row(QVBoxLayout* tuning_group_layout);
    void _build_rf_drive_group(QVBoxLayout* tuning_group_layout);
    void _connect_rf_signals();
    void apply_startup_settings();
    RfLevels _rf_levels() const; // what the RF drive sliders show
    // Puts the sliders' RF state on the synthesiser (apply_rf_state); a refused level is its
    // slider's own console line, a refused mode is thrown. False when another holder has the
    // device: the state goes on once it is free.
    bool _send_rf_state();
    // The same, a refused mode as its console line: Open, Restore and the end of a hold.
    void _apply_rf_state();
    // The RF drive sliders show `rf` (Open, Restore), then _apply_rf_state.
    void _apply_rf_levels(const session::RfDrive& rf);
    void on_stop_tone();
    void on_amp_enable_toggled(bool enabled);
    void on_sync_wipers_toggled(bool enabled);
    void on_dds_changed(int v);
    void on_w1_changed(int v);
    void on_w2_changed(int v);
    void _apply_selected_point_to_tone();

    // ------------------------------------------------------------ tuning: plot
    QWidget* _build_plot_canvas();
    void _update_plot();

    // ------------------------------------------------------------ save / store
    void _build_tab_export_store();
    void on_save_lut();
    void on_store_default();

    // ------------------------------------------------------------ help
    QPair<QString, QString> _help_file_for_tab(int index) const;
    void _on_help_toggled(bool checked);
    void _on_help_closed();
    void _on_tab_changed_for_help(int index);
    void _on_tabbar_clicked_hide_help(int index);

    // ============================================================ state
    // ------------------------------------------------------------ device
    vexa::VexaSystem vexa; // a connected system or the no-device marker
    // Every call on the device goes through it; a calibration or a store leases it whole.
    std::shared_ptr<DeviceOwner> device_owner;
    std::optional<vexa::VexaSynthesiser> synth;
    std::optional<vexa::Capabilities> cap;
    std::unique_ptr<vexa::SignalPath> sp;
    std::unique_ptr<vexa::SystemFunc> sf;
    std::unique_ptr<vexa::VCO> vco;

    // ------------------------------------------------------------ LUT and rendering
    // The tuning session. The point list and the two styles are its data, named here in place;
    // handlers change them through the session, which keeps the undo history.
    SessionController* session;
    LUTPoints& lut_points_global;
    QVector<QPair<QString, int>> _interp_items;
    int& amp_interp_style;
    int& phase_interp_style;

    // ------------------------------------------------------------ guards
    bool _table_updating = false;
    bool sync_wipers = false;
    bool _sync_guard = false;
    bool _rf_quiet = false;   // the RF sliders move without sending (the state follows at once)
    bool _rf_pending = false; // RF levels refused while another holder had the device

    // ------------------------------------------------------------ frame widgets
    QTabWidget* tabs = nullptr;
    QPushButton* btn_help = nullptr;
    QPlainTextEdit* console = nullptr;
    std::unique_ptr<ConsoleLogger> log;
    HelpOverlay* _help_overlay = nullptr;
    QTimer* _tone_debounce = nullptr;
    WheelFineAdjust* _wheel_filter = nullptr;

    // ------------------------------------------------------------ setup tab widgets
    QDoubleSpinBox* spin_fmin = nullptr;
    QDoubleSpinBox* spin_fmax = nullptr;
    QSpinBox* spin_points = nullptr;
    QDoubleSpinBox* spin_start_ampl = nullptr;
    QComboBox* ao_model = nullptr;
    QDoubleSpinBox* spin_wl_nm = nullptr;
    QPushButton* btn_generate_download = nullptr;

    // ------------------------------------------------------------ tuning tab widgets
    QPushButton* btn_stop_tone = nullptr;
    QPushButton* tgl_amp_enable = nullptr;
    QPushButton* btn_sync_wipers = nullptr;
    QSlider* sld_dds = nullptr;
    QSlider* sld_w1 = nullptr;
    QSlider* sld_w2 = nullptr;
    QLabel* lbl_dds = nullptr;
    QLabel* lbl_w1 = nullptr;
    QLabel* lbl_w2 = nullptr;
    QComboBox* cmb_amp_interp = nullptr;
    QComboBox* cmb_phase_interp = nullptr;
    QTableWidget* tbl = nullptr;
    QSlider* sld_ampl = nullptr;
    QSlider* sld_phase = nullptr;
    QLabel* lbl_ampl = nullptr;
    QLabel* lbl_phase = nullptr;

    // ------------------------------------------------------------ plot
    QCustomPlot* canvas = nullptr;
    QCPAxis* ax_amp = nullptr;   // left y axis: amplitude
    QCPAxis* ax_phase = nullptr; // right y axis: phase
    QCPItemLine* _cursor_anno = nullptr;

    // ------------------------------------------------------------ save / store tab widgets
    QDoubleSpinBox* spin_timeout = nullptr;
    QPushButton* btn_save_lut = nullptr;
    QPushButton* btn_store_default = nullptr;
    WindowStore* _store = nullptr; // runs the stores, keeps the window live meanwhile
};
