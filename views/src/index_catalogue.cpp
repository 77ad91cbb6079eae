// SPDX-License-Identifier: MIT
// The catalogue's one table. Each formula is written as its paper defines the index, in
// the order of operations a NumPy one-liner of that definition takes, so that its values
// are that one-liner's. The ratios of visible bands (ExG, ExR, ExGR) are taken on
// chromatic coordinates, as their papers define them and as the table's exg_mean is, so
// that they do not depend on the picture's scale (8 or 16-bit levels, reflectances).
#include "chromvale/index_catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace chromvale::views {
namespace {

// The papers that define more than one index.
constexpr std::string_view kGitelson2003 =
    "Gitelson, A. A., Gritz, Y., Merzlyak, M. N. (2003). Relationships between leaf "
    "chlorophyll content and spectral reflectance and algorithms for non-destructive "
    "chlorophyll assessment in higher plant leaves. Journal of Plant Physiology 160(3), "
    "271-282.";
// The reference text that both the ExR and the ExGR entries hold. It is a string_view over a
// literal with static storage, so each entry can keep it as a view and the two entries cannot
// drift apart.
constexpr std::string_view kMeyerNeto2008 =
    "Meyer, G. E., Neto, J. C. (2008). Verification of color vegetation indices for "
    "automated crop imaging applications. Computers and Electronics in Agriculture "
    "63(2), 282-293.";
// The reference shared by the MGRVI and RGBVI entries, written once and used by both.
constexpr std::string_view kBendig2015 =
    "Bendig, J., Yu, K., Aasen, H., Bolten, A., Bennertz, S., Broscheit, J., Gnyp, M. L., "
    "Bareth, G. (2015). Combining UAV-based plant height from crop surface models, "
    "visible, and near infrared vegetation indices for biomass monitoring in barley. "
    "International Journal of Applied Earth Observation and Geoinformation 39, 79-87.";

// Each entry holds, in order, the short name, the long name, the formula, the reference and a
// note, an empty note meaning none. The formula strings are compiled by the parser in
// index_expressions.cpp with no user definitions in view. So each may use only the bands B, G, R,
// RE and N, numbers, the six functions and other entries' names, matched without regard to case,
// as ExGR's "ExG - ExR" does. An entry may not name itself.
constexpr std::array kCatalogue = {
    CatalogueIndex{
        "NDVI", "Normalised difference vegetation index", "(N - R) / (N + R)",
        "Rouse, J. W., Haas, R. H., Schell, J. A., Deering, D. W. (1974). Monitoring "
        "vegetation systems in the Great Plains with ERTS. Third Earth Resources Technology "
        "Satellite-1 Symposium, NASA SP-351, 309-317.",
        ""},
    CatalogueIndex{
        "GNDVI", "Green normalised difference vegetation index", "(N - G) / (N + G)",
        "Gitelson, A. A., Kaufman, Y. J., Merzlyak, M. N. (1996). Use of a green channel in "
        "remote sensing of global vegetation from EOS-MODIS. Remote Sensing of Environment "
        "58(3), 289-298.",
        ""},
    CatalogueIndex{
        "NDRE", "Normalised difference red edge index", "(N - RE) / (N + RE)",
        "Barnes, E. M., Clarke, T. R., Richards, S. E., et al. (2000). Coincident detection "
        "of crop water stress, nitrogen status and canopy density using ground-based "
        "multispectral data. Proceedings of the 5th International Conference on Precision "
        "Agriculture, Bloomington, MN.",
        ""},
    CatalogueIndex{
        "EVI", "Enhanced vegetation index", "2.5 * (N - R) / (N + 6 * R - 7.5 * B + 1)",
        "Huete, A., Didan, K., Miura, T., Rodriguez, E. P., Gao, X., Ferreira, L. G. (2002). "
        "Overview of the radiometric and biophysical performance of the MODIS vegetation "
        "indices. Remote Sensing of Environment 83(1-2), 195-213.",
        "MODIS coefficients G = 2.5, C1 = 6, C2 = 7.5, L = 1; for reflectances (0 to 1)."},
    CatalogueIndex{
        "SAVI", "Soil-adjusted vegetation index", "1.5 * (N - R) / (N + R + 0.5)",
        "Huete, A. R. (1988). A soil-adjusted vegetation index (SAVI). Remote Sensing of "
        "Environment 25(3), 295-309.",
        "L = 0.5, so (1 + L) = 1.5; for reflectances (0 to 1)."},
    CatalogueIndex{
        "OSAVI", "Optimised soil-adjusted vegetation index", "(N - R) / (N + R + 0.16)",
        "Rondeaux, G., Steven, M., Baret, F. (1996). Optimization of soil-adjusted vegetation "
        "indices. Remote Sensing of Environment 55(2), 95-107.",
        "As the paper writes it; some tools scale it by 1.16. For reflectances (0 to 1)."},
    CatalogueIndex{"CIG", "Chlorophyll index green", "N / G - 1", kGitelson2003, ""},
    CatalogueIndex{"CIRE", "Chlorophyll index red edge", "N / RE - 1", kGitelson2003, ""},
    CatalogueIndex{
        "RVI", "Ratio vegetation index (simple ratio)", "N / R",
        "Jordan, C. F. (1969). Derivation of leaf-area index from quality of light on the "
        "forest floor. Ecology 50(4), 663-666.",
        ""},
    CatalogueIndex{
        "VARI", "Visible atmospherically resistant index", "(G - R) / (G + R - B)",
        "Gitelson, A. A., Kaufman, Y. J., Stark, R., Rundquist, D. (2002). Novel algorithms "
        "for remote estimation of vegetation fraction. Remote Sensing of Environment 80(1), "
        "76-87.",
        ""},
    CatalogueIndex{"NGRDI", "Normalised green-red difference index", "(G - R) / (G + R)",
                   "Tucker, C. J. (1979). Red and photographic infrared linear combinations for "
                   "monitoring vegetation. Remote Sensing of Environment 8(2), 127-150.",
                   ""},
    CatalogueIndex{
        "GLI", "Green leaf index", "(2 * G - R - B) / (2 * G + R + B)",
        "Louhaichi, M., Borman, M. M., Johnson, D. E. (2001). Spatially located platform and "
        "aerial photography for documentation of grazing impacts on wheat. Geocarto "
        "International 16(1), 65-70.",
        ""},
    CatalogueIndex{
        "ExG", "Excess green", "(2 * G - R - B) / (R + G + B)",
        "Woebbecke, D. M., Meyer, G. E., Von Bargen, K., Mortensen, D. A. (1995). Color "
        "indices for weed identification under various soil, residue, and lighting "
        "conditions. Transactions of the ASAE 38(1), 259-269.",
        "2g - r - b on the chromatic coordinates r = R / (R + G + B), g, b, as the paper "
        "defines it: each pixel's value of the table's exg_mean, except that a black pixel "
        "(0 / 0) has none here where exg_mean counts it 0. Some tools take 2G - R - B of "
        "the raw levels instead."},
    CatalogueIndex{
        "ExR", "Excess red", "(1.3 * R - G) / (R + G + B)", kMeyerNeto2008,
        "1.3r - g on chromatic coordinates, as Meyer and Neto take it beside ExG (Meyer et "
        "al., 1999, first wrote 1.4r - g)."},
    CatalogueIndex{
        "ExGR", "Excess green minus excess red", "ExG - ExR", kMeyerNeto2008,
        "Its paper takes the pixels above 0 for plants: one threshold for every picture."},
    CatalogueIndex{"MGRVI", "Modified green-red vegetation index", "(G^2 - R^2) / (G^2 + R^2)",
                   kBendig2015, ""},
    CatalogueIndex{"RGBVI", "Red-green-blue vegetation index", "(G^2 - B * R) / (G^2 + B * R)",
                   kBendig2015, ""},
    CatalogueIndex{
        "TGI", "Triangular greenness index", "-0.5 * (190 * (R - G) - 120 * (R - B))",
        "Hunt, E. R., Daughtry, C. S. T., Eitel, J. U. H., Long, D. S. (2011). Remote sensing "
        "leaf chlorophyll content using a visible band index. Agronomy Journal 103(4), "
        "1090-1099.",
        "The full form, -0.5 [(670 - 480)(R - G) - (670 - 550)(R - B)] with the bands' centres "
        "in nm, as most tools take it; Hunt et al. (2013) also normalise it for cameras as "
        "G - 0.39 R - 0.61 B."},
    CatalogueIndex{"BI", "Brightness index", "sqrt((R^2 + G^2 + B^2) / 3)",
                   "Richardson, A. J., Wiegand, C. L. (1977). Distinguishing vegetation from soil "
                   "background information. Photogrammetric Engineering and Remote Sensing 43(12), "
                   "1541-1552.",
                   "The root mean square of the visible bands."},
};

// Compares names without regard to ASCII case. std::ranges::equal gives false when the lengths
// differ, so "NDV" never matches "NDVI", while "ndvi" does.
bool same_name(std::string_view a, std::string_view b) {
  // Each byte is passed to std::tolower as unsigned char, so a byte above 127 never reaches it as
  // a negative value, which it does not accept.
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// The whole table, in its written order. This is also the order in which IndexSet::add lists the
// names when it refuses an unknown one.
std::span<const CatalogueIndex> index_catalogue() {
  // The std::array converts to the span implicitly. The span views static storage, so it stays
  // valid for the life of the program.
  return kCatalogue;
}

// Gives the entry whose name matches, or nullptr when none does. The expression parser asks this
// for every name that is not a user's index, and a nullptr there makes the name a band.
const CatalogueIndex* find_catalogue_index(std::string_view name) {
  // A linear search over the 19 entries in which the first match wins. No two names in the table
  // differ only in case.
  const auto found = std::ranges::find_if(
      kCatalogue, [&](const CatalogueIndex& index) { return same_name(index.name, name); });
  // The returned pointer is into the static table, so the caller may keep it. An empty name
  // matches no entry, since every entry's name has characters.
  return found == kCatalogue.end() ? nullptr : &*found;
}

}  // namespace chromvale::views
