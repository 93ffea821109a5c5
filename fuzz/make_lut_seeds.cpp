// Writes the seed corpus of fuzz_lut_file: real LUT files saved by the library,
// each behind the harness's control byte (0: as saved, 1: checksum resealed).
//   make_lut_seeds <corpus folder>
#include <vexalib/vexalib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vexa::CompensationPoint;
using vexa::CompensationTable;
using vexa::Degrees;
using vexa::MHz;
using vexa::Percent;

// A table rendered from a few control points, as the tool makes them.
CompensationTable rendered(std::size_t size, double lower, double upper)
{
    CompensationTable table(size, MHz(lower), MHz(upper), CompensationPoint());
    vexa::CompensationFunction f;
    const double span = upper - lower;
    for (int i = 0; i < 5; ++i)
        f.append({CompensationPoint(Percent(40.0 + 12.5 * i), Degrees(-170.0 + 85.0 * i)),
                  MHz(lower + span * i / 4.0)});
    f.SetAmplitudeInterpolationStyle(vexa::InterpolationStyle_BSPLINE);
    table.ApplyFunction(f, vexa::CompensationFeature_AMPLITUDE);
    table.ApplyFunction(f, vexa::CompensationFeature_PHASE);
    return table;
}

// Values at the edges of what a file may hold, though no operator types them.
CompensationTable edge_values()
{
    CompensationTable table(4, MHz(-0.0), MHz(50.0), CompensationPoint());
    table.SetEntry(0, CompensationPoint(Percent(-0.0), Degrees(-0.0)));
    table.SetEntry(1, CompensationPoint(Percent(100.0), Degrees(-1e308)));
    table.SetEntry(2, CompensationPoint(Percent(5e-324), Degrees(1e308)));
    table.SetEntry(3, CompensationPoint(Percent(100.0), Degrees(180.0)));
    return table;
}

// Writes the table as a seed; `patch` may change the file's bytes first.
void write_seed(const std::string& folder, const std::string& name, const CompensationTable& table,
                unsigned char control, void (*patch)(std::vector<char>&) = nullptr)
{
    const std::string lut = folder + "/" + name + ".lut";
    if (!table.Save(lut)) {
        std::fprintf(stderr, "cannot save %s\n", lut.c_str());
        std::exit(1);
    }
    std::ifstream in(lut, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(lut.c_str());
    if (patch)
        patch(bytes);
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.put(static_cast<char>(control));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_lut_seeds <corpus folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    write_seed(folder, "one_entry", CompensationTable(1, MHz(80.0), MHz(80.0), CompensationPoint()), 0);
    write_seed(folder, "two_entries", rendered(2, 60.0, 140.0), 0);
    write_seed(folder, "rendered_16", rendered(16, 40.0, 160.0), 0);
    write_seed(folder, "rendered_16_resealed", rendered(16, 40.0, 160.0), 1);
    write_seed(folder, "rendered_1024", rendered(1024, 20.0, 200.0), 0);
    write_seed(folder, "edge_values_resealed", edge_values(), 1);
    // Values no table may hold, behind a checksum the harness reseals: a NaN
    // amplitude in entry 2, and a span whose ends are swapped.
    write_seed(folder, "nan_amplitude_resealed", edge_values(), 1, [](std::vector<char>& b) {
        const double nan = std::nan("");
        std::memcpy(b.data() + 32 + 2 * 16, &nan, sizeof nan);
    });
    write_seed(folder, "swapped_span_resealed", rendered(16, 40.0, 160.0), 1, [](std::vector<char>& b) {
        std::swap_ranges(b.begin() + 16, b.begin() + 24, b.begin() + 24);
    });
    return 0;
}
