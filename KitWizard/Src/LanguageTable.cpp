#include "LanguageTable.h"

namespace {

constexpr LanguageEntry kLanguages[] = {
    {1033, "ENU", "en_US"}, {2057, "ENG", "en_GB"}, {3081, "ENA", "en_AU"}, {4105, "ENC", "en_CA"},
    {5129, "ENZ", "en_NZ"}, {6153, "ENI", "en_IE"}, {1031, "DEU", "de_DE"}, {2055, "DES", "de_CH"},
    {3079, "DEA", "de_AT"}, {4103, "DEL", "de_LU"}, {5127, "DEC", "de_LI"}, {1034, "ESP", "es_ES"},
    {2058, "ESM", "es_MX"}, {3082, "ESN", "es_ES"}, {4106, "ESG", "es_GT"}, {5130, "ESC", "es_CR"},
    {6154, "ESA", "es_PA"}, {7178, "ESD", "es_DO"}, {8202, "ESV", "es_VE"}, {9226, "ESO", "es_CO"},
    {10250, "ESR", "es_PE"}, {11274, "ESS", "es_AR"}, {18442, "ESH", "es_HN"}, {19466, "ESI", "es_NI"},
    {20490, "ESU", "es_PR"}, {1036, "FRA", "fr_FR"}, {2060, "FRB", "fr_BE"}, {3084, "FRC", "fr_CA"},
    {4108, "FRS", "fr_CH"}, {5132, "FRL", "fr_LU"}, {1040, "ITA", "it_IT"}, {2064, "ITS", "it_CH"},
    {1041, "JPN", "ja_JP"}, {1043, "NLD", "nl_NL"}, {2067, "NLB", "nl_BE"}, {1044, "NOR", "nb_NO"},
    {2068, "NON", "nn_NO"}, {1046, "PTB", "pt_BR"}, {2070, "PTG", "pt_PT"}, {-1, "ACD", ""},
    // Languages with fonts of their own but no resource file code.
    {1042, "", "ko_KR"}, {1028, "", "zh_TW"}, {2052, "", "zh_CN"},
};

}  // namespace

std::span<const LanguageEntry> languageTable() { return kLanguages; }
