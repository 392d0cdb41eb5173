#pragma once

#include <cstdint>
#include <string>

#include "core/json_util.h"

namespace zandrel::api {

// A car file of the game (Customs/Cars/*.json) as the game writes it; read only.
struct CarFileContent {
  int64_t CarGuid = 0;
  int64_t TeamGuid = 0;
  int64_t RaceNumber = 0;
  int64_t RaceNumberPadding = 0;
  int64_t AuxLightKey = 0;
  int64_t AuxLightColor = 0;
  int64_t SkinTemplateKey = 0;
  int64_t SkinColor1Id = 0;
  int64_t SkinColor2Id = 0;
  int64_t SkinColor3Id = 0;
  int64_t SponsorId = 0;
  int64_t SkinMaterialType1 = 0;
  int64_t SkinMaterialType2 = 0;
  int64_t SkinMaterialType3 = 0;
  int64_t RimColor1Id = 0;
  int64_t RimColor2Id = 0;
  int64_t RimMaterialType1 = 0;
  int64_t RimMaterialType2 = 0;
  std::string TeamName;
  int64_t Nationality = 0;
  std::string DisplayName;
  std::string CompetitorName;
  int64_t CompetitorNationality = 0;
  int64_t TeamTemplateKey = 0;
  int64_t CarModelType = 0;  // the game's car model number
  int64_t CupCategory = 0;
  int64_t LicenseType = 0;
  int64_t UseEnduranceKit = 0;
  std::string CustomSkinName;  // the livery's folder name
  int64_t BannerTemplateKey = 0;

  bool operator==(const CarFileContent&) const = default;
};

void to_json(Json& j, const CarFileContent& v);
void from_json(const Json& j, CarFileContent& v);

}  // namespace zandrel::api
