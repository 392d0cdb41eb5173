/*
 * Converts a car file's record to and from JSON, one line for each field in each direction. Both
 * functions use the same keys, spelled as the game spells them, so what one writes the other can
 * read back. The two lists are kept by hand: a new field needs a line in both, or it is lost on
 * writing or keeps its default on reading.
 */
#include "api/car_file_content.h"

namespace zandrel::api {

// Zeros and empty strings are written too, so a default record still gives an object with each
// key, such as "carGuid": 0 and "teamName": "".
void to_json(Json& j, const CarFileContent& v) {
  // Starting from a new object drops whatever `j` held before.
  j = Json::object();
  j["carGuid"] = v.CarGuid;
  j["teamGuid"] = v.TeamGuid;
  j["raceNumber"] = v.RaceNumber;
  j["raceNumberPadding"] = v.RaceNumberPadding;
  j["auxLightKey"] = v.AuxLightKey;
  j["auxLightColor"] = v.AuxLightColor;
  j["skinTemplateKey"] = v.SkinTemplateKey;
  j["skinColor1Id"] = v.SkinColor1Id;
  j["skinColor2Id"] = v.SkinColor2Id;
  j["skinColor3Id"] = v.SkinColor3Id;
  j["sponsorId"] = v.SponsorId;
  j["skinMaterialType1"] = v.SkinMaterialType1;
  j["skinMaterialType2"] = v.SkinMaterialType2;
  j["skinMaterialType3"] = v.SkinMaterialType3;
  j["rimColor1Id"] = v.RimColor1Id;
  j["rimColor2Id"] = v.RimColor2Id;
  j["rimMaterialType1"] = v.RimMaterialType1;
  j["rimMaterialType2"] = v.RimMaterialType2;
  j["teamName"] = v.TeamName;
  j["nationality"] = v.Nationality;
  j["displayName"] = v.DisplayName;
  j["competitorName"] = v.CompetitorName;
  j["competitorNationality"] = v.CompetitorNationality;
  j["teamTemplateKey"] = v.TeamTemplateKey;
  j["carModelType"] = v.CarModelType;
  j["cupCategory"] = v.CupCategory;
  j["licenseType"] = v.LicenseType;
  // The field is an integer, so it goes out as a number such as 1, not as true.
  j["useEnduranceKit"] = v.UseEnduranceKit;
  j["customSkinName"] = v.CustomSkinName;
  j["bannerTemplateKey"] = v.BannerTemplateKey;
}

// A key of the file that is not listed here has no place in the record, so writing the record back
// would drop it.
void from_json(const Json& j, CarFileContent& v) {
  json_util::Reader in(j);
  in.Read("carGuid", v.CarGuid);
  in.Read("teamGuid", v.TeamGuid);
  in.Read("raceNumber", v.RaceNumber);
  in.Read("raceNumberPadding", v.RaceNumberPadding);
  in.Read("auxLightKey", v.AuxLightKey);
  in.Read("auxLightColor", v.AuxLightColor);
  in.Read("skinTemplateKey", v.SkinTemplateKey);
  in.Read("skinColor1Id", v.SkinColor1Id);
  in.Read("skinColor2Id", v.SkinColor2Id);
  in.Read("skinColor3Id", v.SkinColor3Id);
  in.Read("sponsorId", v.SponsorId);
  in.Read("skinMaterialType1", v.SkinMaterialType1);
  in.Read("skinMaterialType2", v.SkinMaterialType2);
  in.Read("skinMaterialType3", v.SkinMaterialType3);
  in.Read("rimColor1Id", v.RimColor1Id);
  in.Read("rimColor2Id", v.RimColor2Id);
  in.Read("rimMaterialType1", v.RimMaterialType1);
  in.Read("rimMaterialType2", v.RimMaterialType2);
  in.Read("teamName", v.TeamName);
  in.Read("nationality", v.Nationality);
  in.Read("displayName", v.DisplayName);
  in.Read("competitorName", v.CompetitorName);
  in.Read("competitorNationality", v.CompetitorNationality);
  in.Read("teamTemplateKey", v.TeamTemplateKey);
  in.Read("carModelType", v.CarModelType);
  in.Read("cupCategory", v.CupCategory);
  in.Read("licenseType", v.LicenseType);
  in.Read("useEnduranceKit", v.UseEnduranceKit);
  in.Read("customSkinName", v.CustomSkinName);
  in.Read("bannerTemplateKey", v.BannerTemplateKey);
}

}  // namespace zandrel::api
