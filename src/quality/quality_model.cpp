// The quality score's and the flags' coefficients, written by
// tools/fit_quality.py (fit --write); edit the tool, not this file. Made with
//     tools/fit_quality.py collect --set fit && tools/fit_quality.py fit --write
// from 1440 presses of 120 fingers (seeds 1001 to 1120), 70 % of them degraded
// by one of the simulator's degradations at one of five levels and the rest
// ordinary presses, on all four sensors, 30 % with a brightness and a
// contrast set, each in the capture tool's BMP and in the raw form, and
// 40 images without a finger; each compared by bozorth3 (libfprint,
// threshold 40) with its finger enrolled from five good impressions on the
// 256 x 360 sensor.
//
// Four sets of models: for images whose ridges a tone curve clipped to
// black (100 / 1000 of the foreground or more at grey 0 to 3, as the raw form's
// tone map does) and for the others, each for a sensor's view smaller than
// 70000 pixels (a frame centred on white) and for larger ones. The score: least squares of log(1 +
// bozorth3 score, taken up to 400) on the terms below (ridge penalty 0.001 on
// the standardised terms), placed on 0 .. 100 between the log scores of 5
// and 300. The flags: logistic models (ridge penalty 0.001) of the images
// that show a degradation badly.
#include "quality/quality_model.h"

#include <cmath>

#include "quality/exact_math.h"

namespace livescan::quality {

namespace {

// Each term's feature is clamped to [low, high], then taken as log(1 + v)
// or as (v - low) / (high - low).
struct Range {
    Feature feature;
    int low, high;
    bool log;
};

constexpr Range kRanges[] = {
    {kUsableMinutiae, 0, 80, true},     {kMinutiae, 0, 100, true},
    {kSpuriousMinutiae, 0, 400, true},  {kForegroundArea, 0, 92160, false},
    {kCoherentArea, 0, 92160, false},   {kCoverage, 0, 1000, false},
    {kClarityMean, 600, 1000, false},   {kClarityDeviation, 0, 300, false},
    {kCertaintyMean, 0, 1000, false},   {kCertaintyLowShare, 0, 1000, false},
    {kFrequencyMean, 0, 1000, false},   {kFlow, 0, 300, false},
    {kContrast, 0, 2000, false},        {kContrastToNoise, 0, 1500, false},
    {kContrastToGrain, 0, 4000, false}, {kMotion, 0, 1000, false},
    {kLocalQualityMean, 0, 100, false}, {kRidgeValleyUniformity, 0, 1500, false},
    {kEdgeShare, 0, 1000, false},       {kSmearShare, 0, 1000, false},
    {kBroken, 0, 1000, false},          {kFilled, 0, 1000, false},
    {kClippedBlack, 0, 1000, false},
};
constexpr int kTermCount = 23;

struct ScoreModel {
    double intercept;
    double weights[kTermCount];
};

constexpr ScoreModel kScoreModels[4] = {
    // plain, full view
    {0.9046965115099299,
     {0.029619569476304668, 0.9650427889405823,  0.07018733634276182, -3.766729582087886,  3.8338604250358714,
      0.4652260621163661,   -0.7766800618246648, 0.3282102718657948,  1.205452582564304,   1.7975285299691481,
      -4.163736392827132,   -0.8338640055980013, 2.329501981595591,   -1.1376510572595238, -0.14778590977398892,
      -0.8268313519703947,  1.574014380204134,   -0.5278619364587706, -4.517549047224729,  -1.7040657102686876,
      3.5887285863323433,   5.612199571165417,   -4.302967040933671}},
    // plain, small view
    {-0.027300879595499872,
     {-0.28955713998080246, 1.3590011086363798,  0.13180662825292622,   -6.47721468781875,   7.376609808576799,
      -1.6796979165819073,  -0.626878279408431,  1.0206198157880115,    2.407872146315683,   7.554122763902628,
      2.9779848884363367,   0.35283022651566204, 1.4436221968720768,    -1.15110458569171,   -1.6395824978557423,
      -1.2907377162187976,  1.0153604733860317,  -0.039566266813791696, -2.2904207747618512, -1.4408676879652318,
      -2.7582724578449818,  -4.338152010789734,  -1.00230855274233}},
    // clipped, full view
    {-4.898179690178625,
     {-0.1936253137669914, 1.1242435902523256,  0.06625493587134844,  -5.352263136360892,   6.085192696918331,
      0.34138427163404583, 6.139560789555413,   -0.7344231700584773,  -0.05684788939368576, 3.823655262780357,
      -3.4825472346934863, -0.6596046535343224, 1.0470979798589934,   0.5261782455649413,   -1.3772564931992914,
      -0.7035076021410648, 1.9469618265501425,  -0.15100440134405965, -3.9331469559914387,  -1.0964246049886135,
      12.636573242553593,  9.63769853844892,    -0.25587394839336997}},
    // clipped, small view
    {-6.7460136622950415,
     {-0.35396590907301706, 1.3161900190031015,  0.17943534509128556, -2.292955345480479,  4.288169267335462,
      -1.6110777850902078,  9.638353967897487,   3.471441011130965,   0.3759821366510077,  5.09932862226738,
      -2.83698504432071,    -0.6559509168170311, 1.1108684086855285,  -2.5150055013467227, -2.3858381889620985,
      -0.825016699251954,   2.6873667943889203,  -0.1777294012895344, -1.552697568568349,  -0.003949163918363057,
      12.633609547621575,   -2.83977829646283,   0.23361861836612444}},
};

constexpr double kLowLog = 1.791759469228055, kHighLog = 5.707110264748875;

struct FlagModel {
    FeedbackFlag flag;
    double intercept;
    struct {
        Feature feature;
        int low, high;  // the feature is clamped to [low, high]
        double weight;
    } terms[8];
};

// Two detectors a flag, one for each of the strongest levels of its
// degradation; the flag's value is the larger.
struct FlagModels {
    FlagModel flags[2 * kFlagCount];
};

constexpr FlagModels kFlagModels[4] = {
    // plain, full view
    {{{kNoFinger,
       4.282783423990458,
       {{kContrastToGrain, 0, 5000, 0.0010092694733269312},
        {kGrainToWander, 0, 2000, 0.03223440680845645},
        {kContrast, 0, 3000, 0.004852915505116584},
        {kCertaintyMean, 0, 1000, -0.013344039224934311},
        {kCoverage, 0, 1000, 0.001306961048722699},
        {kFrequencyMean, 0, 1000, 0.002338986049408296},
        {kClarityMean, 0, 1000, -0.015476092456743768}}},
      {kNoFinger,
       4.351775810971692,
       {{kContrastToGrain, 0, 5000, 0.0016437330530252186},
        {kGrainToWander, 0, 2000, 0.02584177627077342},
        {kContrast, 0, 3000, 0.00394128715707787},
        {kCertaintyMean, 0, 1000, -0.012396307168974927},
        {kCoverage, 0, 1000, 0.0018890296208365796},
        {kFrequencyMean, 0, 1000, -0.0024887379765791222},
        {kClarityMean, 0, 1000, -0.013380450665302171}}},
      {kTooSmall,
       -7.895192261171946,
       {{kCoverage, 0, 1000, -0.003991047180035031},
        {kEdgeShare, 0, 1000, 0.010198270803513165},
        {kCentreOffset, 0, 2000, 0.010081461188721181},
        {kForegroundArea, 0, 92160, -4.585944086061231e-05},
        {kViewArea, 0, 92160, 4.015276601435347e-05}}},
      {kTooSmall,
       -6.180845016497338,
       {{kCoverage, 0, 1000, -0.003946846191258426},
        {kEdgeShare, 0, 1000, 0.0048089007862461095},
        {kCentreOffset, 0, 2000, 0.010339618809722902},
        {kForegroundArea, 0, 92160, -4.5594808851461664e-05},
        {kViewArea, 0, 92160, 2.11302487866242e-05}}},
      {kTooDry,
       -6.948258958948439,
       {{kBroken, 0, 1000, 0.07833816517188759},
        {kRidgeShare, 0, 1000, -0.028420936535769565},
        {kContrast, 0, 3000, -0.005384643671561198},
        {kForegroundMean, 0, 2550, 0.0008986593452315018},
        {kSpuriousMinutiae, 0, 1000, 0.010847889102599501},
        {kContrastToGrain, 0, 5000, 0.0008796691489629741},
        {kClarityMean, 0, 1000, 0.0012893892207497286},
        {kClippedBlack, 0, 1000, 0.04550372930257264}}},
      {kTooDry,
       -7.366578773252038,
       {{kBroken, 0, 1000, 0.05602214329219185},
        {kRidgeShare, 0, 1000, -0.015612561962750775},
        {kContrast, 0, 3000, -0.005344542305370048},
        {kForegroundMean, 0, 2550, 0.0014201755023552614},
        {kSpuriousMinutiae, 0, 1000, 0.007241800319751977},
        {kContrastToGrain, 0, 5000, -0.00015286911192865745},
        {kClarityMean, 0, 1000, -0.0006364703973201173},
        {kClippedBlack, 0, 1000, 0.014356989176531453}}},
      {kTooWet,
       -32.783006016467894,
       {{kFilled, 0, 1000, 0.04852909087708747},
        {kRidgeShare, 0, 1000, 0.0539787993478615},
        {kSmearShare, 0, 1000, 0.008958396340152722},
        {kSmearShare, 150, 1000, -0.005299897213391913},
        {kForegroundMean, 0, 2550, -0.004113134733087137},
        {kContrast, 0, 3000, -0.006455913716646634},
        {kClarityMean, 0, 1000, 0.0073665930857392875},
        {kClippedBlack, 0, 1000, -0.05546733463459223}}},
      {kTooWet,
       -26.640228317004212,
       {{kFilled, 0, 1000, -0.018458420275547713},
        {kRidgeShare, 0, 1000, 0.028139007484522603},
        {kSmearShare, 0, 1000, 0.019284576316721258},
        {kSmearShare, 150, 1000, 0.004511476466850133},
        {kForegroundMean, 0, 2550, -0.002097886536018892},
        {kContrast, 0, 3000, -0.0033424943327111226},
        {kClarityMean, 0, 1000, 0.01417112890995359},
        {kClippedBlack, 0, 1000, 0.0050441340463402064}}},
      {kTooLight,
       -5.942157960453599,
       {{kForegroundArea, 0, 92160, -6.377570298095007e-05},
        {kCoverage, 0, 1000, -0.0054710861794344335},
        {kEdgeShare, 0, 1000, -0.048060738076477934},
        {kRidgeShare, 0, 1000, -0.001800278826880055},
        {kContrast, 0, 3000, 0.0036220863510462967},
        {kForegroundMean, 0, 2550, 0.0034863630161106945},
        {kCentreOffset, 0, 2000, 0.006951297535996599},
        {kViewArea, 0, 92160, 1.26347658651214e-05}}},
      {kTooLight,
       -5.721823265750746,
       {{kForegroundArea, 0, 92160, -7.3310981895696e-05},
        {kCoverage, 0, 1000, -0.0063055345832290595},
        {kEdgeShare, 0, 1000, -0.04966364745990486},
        {kRidgeShare, 0, 1000, -0.00040445937382363044},
        {kContrast, 0, 3000, 0.004147912116670278},
        {kForegroundMean, 0, 2550, 0.003037018422412334},
        {kCentreOffset, 0, 2000, 0.007616252338618043},
        {kViewArea, 0, 92160, 1.5261747795058455e-05}}},
      {kMoved,
       -8.033035835261721,
       {{kMotion, 0, 1000, 0.015409370169720311}, {kSmearShare, 0, 1000, 0.004421266554943805}}},
      {kMoved,
       -8.550775719667827,
       {{kMotion, 0, 1000, 0.015185380641447125}, {kSmearShare, 0, 1000, 0.0032392242146808163}}}}},
    // plain, small view
    {{{kNoFinger,
       4.947427022849703,
       {{kContrastToGrain, 0, 5000, -0.0026273856626984845},
        {kGrainToWander, 0, 2000, 0.04021690354365333},
        {kContrast, 0, 3000, 0.0014090410039485132},
        {kCertaintyMean, 0, 1000, -0.008630920832454588},
        {kCoverage, 0, 1000, -0.0013100429523373817},
        {kFrequencyMean, 0, 1000, -0.006417736860884897},
        {kClarityMean, 0, 1000, -0.008528965038194537}}},
      {kNoFinger,
       5.4432927382984975,
       {{kContrastToGrain, 0, 5000, -0.001985438111936535},
        {kGrainToWander, 0, 2000, 0.0286522763088654},
        {kContrast, 0, 3000, 0.0007114577484060106},
        {kCertaintyMean, 0, 1000, -0.009716868409201383},
        {kCoverage, 0, 1000, -0.002578523456418636},
        {kFrequencyMean, 0, 1000, -0.002828166536731875},
        {kClarityMean, 0, 1000, -0.006453917492674653}}},
      {kTooSmall,
       -2.3089185755828767,
       {{kCoverage, 0, 1000, 0.005447258188776763},
        {kEdgeShare, 0, 1000, 0.014217691530634072},
        {kCentreOffset, 0, 2000, 0.00011651344687558313},
        {kForegroundArea, 0, 92160, -0.00027252552587878726},
        {kViewArea, 0, 92160, 6.976939362645642e-05}}},
      {kTooSmall,
       -2.218075385442625,
       {{kCoverage, 0, 1000, 0.005486907730680924},
        {kEdgeShare, 0, 1000, 0.013727432305105194},
        {kCentreOffset, 0, 2000, -0.004289334429071487},
        {kForegroundArea, 0, 92160, -0.0002905492367964092},
        {kViewArea, 0, 92160, 8.836885684591366e-05}}},
      {kTooDry,
       -6.3500892091126975,
       {{kBroken, 0, 1000, 0.062088967096226334},
        {kRidgeShare, 0, 1000, -0.03823224601039552},
        {kContrast, 0, 3000, -0.0024502113276428203},
        {kForegroundMean, 0, 2550, 0.00037416949924786157},
        {kSpuriousMinutiae, 0, 1000, 0.032047489006648965},
        {kContrastToGrain, 0, 5000, 0.0005273132737720138},
        {kClarityMean, 0, 1000, 0.006049709351447218},
        {kClippedBlack, 0, 1000, 0.03333784871385838}}},
      {kTooDry,
       -6.7950405224683434,
       {{kBroken, 0, 1000, 0.05353311784131487},
        {kRidgeShare, 0, 1000, -0.02029673913806853},
        {kContrast, 0, 3000, -0.004797485388747115},
        {kForegroundMean, 0, 2550, 0.001011709834792141},
        {kSpuriousMinutiae, 0, 1000, 0.01875413275755205},
        {kContrastToGrain, 0, 5000, -0.00032652216573943416},
        {kClarityMean, 0, 1000, 0.00101184699564726},
        {kClippedBlack, 0, 1000, 0.0007647792337362945}}},
      {kTooWet,
       -29.607697812604215,
       {{kFilled, 0, 1000, 0.04256931481603148},
        {kRidgeShare, 0, 1000, 0.06080410706338294},
        {kSmearShare, 0, 1000, 0.0035711793769777765},
        {kSmearShare, 150, 1000, -0.009883584905775008},
        {kForegroundMean, 0, 2550, -0.005666168797041087},
        {kContrast, 0, 3000, -0.007431215246606112},
        {kClarityMean, 0, 1000, 0.005931908734996203},
        {kClippedBlack, 0, 1000, -0.06595196807408467}}},
      {kTooWet,
       -5.9599552672339495,
       {{kFilled, 0, 1000, -0.024866106624574964},
        {kRidgeShare, 0, 1000, 0.018438710126378443},
        {kSmearShare, 0, 1000, 0.013401325276767717},
        {kSmearShare, 150, 1000, -0.0039717939721238},
        {kForegroundMean, 0, 2550, -0.005579071913130726},
        {kContrast, 0, 3000, -0.0053602693758244635},
        {kClarityMean, 0, 1000, 0.0061827291291625805},
        {kClippedBlack, 0, 1000, -0.07465846673970838}}},
      {kTooLight,
       -4.050611343599412,
       {{kForegroundArea, 0, 92160, -0.00011815634343231114},
        {kCoverage, 0, 1000, -0.0022789950346747407},
        {kEdgeShare, 0, 1000, -0.0051105561997274096},
        {kRidgeShare, 0, 1000, 0.006667239036935156},
        {kContrast, 0, 3000, 0.00048760956138739925},
        {kForegroundMean, 0, 2550, 0.003400463105233034},
        {kCentreOffset, 0, 2000, -0.0017183516092874264},
        {kViewArea, 0, 92160, -3.4019445194071984e-05}}},
      {kTooLight,
       -3.2064784415074845,
       {{kForegroundArea, 0, 92160, -0.00019341722758518804},
        {kCoverage, 0, 1000, -0.0003030837911225807},
        {kEdgeShare, 0, 1000, -0.0040559706392224405},
        {kRidgeShare, 0, 1000, -0.0023353492991853336},
        {kContrast, 0, 3000, 0.0012760995040742864},
        {kForegroundMean, 0, 2550, 0.0035937297095606545},
        {kCentreOffset, 0, 2000, 0.001217563171606351},
        {kViewArea, 0, 92160, 5.08647990268019e-05}}},
      {kMoved,
       -8.140030687200472,
       {{kMotion, 0, 1000, 0.015237526832329778}, {kSmearShare, 0, 1000, 0.005574642382643535}}},
      {kMoved,
       -6.045035935870404,
       {{kMotion, 0, 1000, 0.009954369119683542}, {kSmearShare, 0, 1000, 0.0030041681720835373}}}}},
    // clipped, full view
    {{{kNoFinger,
       38.84596419058205,
       {{kContrastToGrain, 0, 5000, -0.001491789657098423},
        {kGrainToWander, 0, 2000, 0.03021504499699907},
        {kContrast, 0, 3000, 0.0026976970077133597},
        {kCertaintyMean, 0, 1000, -0.025758843526912024},
        {kCoverage, 0, 1000, 0.0018287441069625326},
        {kFrequencyMean, 0, 1000, 0.0011443833835096434},
        {kClarityMean, 0, 1000, -0.03820749566714418}}},
      {kNoFinger,
       24.142008420332516,
       {{kContrastToGrain, 0, 5000, -0.0009941852898541215},
        {kGrainToWander, 0, 2000, 0.023511581525647224},
        {kContrast, 0, 3000, 0.0015941411222323103},
        {kCertaintyMean, 0, 1000, -0.020732104838478028},
        {kCoverage, 0, 1000, 0.0005769367266761379},
        {kFrequencyMean, 0, 1000, 0.0005367656429943945},
        {kClarityMean, 0, 1000, -0.023314833454901953}}},
      {kTooSmall,
       -35.56355630744381,
       {{kCoverage, 0, 1000, -0.00341549073673982},
        {kEdgeShare, 0, 1000, 0.014416389109832933},
        {kCentreOffset, 0, 2000, 0.012091660253126187},
        {kForegroundArea, 0, 92160, -3.591115152492523e-05},
        {kViewArea, 0, 92160, 0.0003250151156433668}}},
      {kTooSmall,
       -19.50172125823066,
       {{kCoverage, 0, 1000, -0.0055674207842659005},
        {kEdgeShare, 0, 1000, 0.008539018451880372},
        {kCentreOffset, 0, 2000, 0.012194486556276621},
        {kForegroundArea, 0, 92160, -6.242299269587288e-05},
        {kViewArea, 0, 92160, 0.00016383702202761274}}},
      {kTooDry,
       6.356792962717353,
       {{kBroken, 0, 1000, 0.037199001948393026},
        {kRidgeShare, 0, 1000, -0.03066267599205859},
        {kContrast, 0, 3000, -0.003710673632501672},
        {kForegroundMean, 0, 2550, -0.002430240243839764},
        {kSpuriousMinutiae, 0, 1000, 0.015182123490632568},
        {kContrastToGrain, 0, 5000, 0.0001385908943082818},
        {kClarityMean, 0, 1000, 0.0008549825116082074},
        {kClippedBlack, 0, 1000, -0.0024634115487879686}}},
      {kTooDry,
       2.4440776552680212,
       {{kBroken, 0, 1000, 0.03186189528987026},
        {kRidgeShare, 0, 1000, -0.01918754177627648},
        {kContrast, 0, 3000, -0.002648665207204099},
        {kForegroundMean, 0, 2550, -0.00037913741996323605},
        {kSpuriousMinutiae, 0, 1000, 0.013940390122736757},
        {kContrastToGrain, 0, 5000, 5.210911717497531e-05},
        {kClarityMean, 0, 1000, -0.0036169897524675806},
        {kClippedBlack, 0, 1000, -0.0032939753771587654}}},
      {kTooWet,
       -70.49315388496045,
       {{kFilled, 0, 1000, 0.02878658967503502},
        {kRidgeShare, 0, 1000, 0.044965799764842794},
        {kSmearShare, 0, 1000, 0.022146469015975438},
        {kSmearShare, 150, 1000, -0.010401767975248744},
        {kForegroundMean, 0, 2550, 0.007794862322672091},
        {kContrast, 0, 3000, -0.0003585286168612441},
        {kClarityMean, 0, 1000, 0.035524486086941295},
        {kClippedBlack, 0, 1000, 0.0018012370460923754}}},
      {kTooWet,
       -77.25877201237361,
       {{kFilled, 0, 1000, -0.031798774911096075},
        {kRidgeShare, 0, 1000, 0.030435623232431104},
        {kSmearShare, 0, 1000, 0.005110983637352076},
        {kSmearShare, 150, 1000, 0.0023184572044559603},
        {kForegroundMean, 0, 2550, -3.7561516280836836e-05},
        {kContrast, 0, 3000, 0.0024662745909542344},
        {kClarityMean, 0, 1000, 0.06625354945539305},
        {kClippedBlack, 0, 1000, -0.008341676862879234}}},
      {kTooLight,
       17.983899529371037,
       {{kForegroundArea, 0, 92160, -7.860172223011778e-05},
        {kCoverage, 0, 1000, -0.006857250366128581},
        {kEdgeShare, 0, 1000, -0.04102485666258839},
        {kRidgeShare, 0, 1000, -0.03337369830356796},
        {kContrast, 0, 3000, -0.0020177217604282365},
        {kForegroundMean, 0, 2550, 0.00402724699478011},
        {kCentreOffset, 0, 2000, 0.004036199106940425},
        {kViewArea, 0, 92160, 1.911467268279916e-06}}},
      {kTooLight,
       23.56274776020377,
       {{kForegroundArea, 0, 92160, -8.04661036441292e-05},
        {kCoverage, 0, 1000, -0.0070143635529724595},
        {kEdgeShare, 0, 1000, -0.04139769439535766},
        {kRidgeShare, 0, 1000, -0.04075193579566788},
        {kContrast, 0, 3000, -0.002465937105610725},
        {kForegroundMean, 0, 2550, 0.002074796088136841},
        {kCentreOffset, 0, 2000, 0.005372834622540456},
        {kViewArea, 0, 92160, 7.666930661591041e-07}}},
      {kMoved,
       -8.08028814279434,
       {{kMotion, 0, 1000, 0.01524244201258116}, {kSmearShare, 0, 1000, 0.004744777152460919}}},
      {kMoved,
       -7.091038781297606,
       {{kMotion, 0, 1000, 0.013269755428293482}, {kSmearShare, 0, 1000, 0.0018941753614647543}}}}},
    // clipped, small view
    {{{kNoFinger,
       26.28115561895752,
       {{kContrastToGrain, 0, 5000, -0.0014508718778583507},
        {kGrainToWander, 0, 2000, 0.04828898054956928},
        {kContrast, 0, 3000, 0.0031197728535046153},
        {kCertaintyMean, 0, 1000, -0.025803392215301202},
        {kCoverage, 0, 1000, 0.0008552907858742425},
        {kFrequencyMean, 0, 1000, -0.003257528604354575},
        {kClarityMean, 0, 1000, -0.02559403005148126}}},
      {kNoFinger,
       30.965674656091302,
       {{kContrastToGrain, 0, 5000, -0.0010297566804537226},
        {kGrainToWander, 0, 2000, 0.030598803706466778},
        {kContrast, 0, 3000, 0.0007425896235098916},
        {kCertaintyMean, 0, 1000, -0.023379720880033945},
        {kCoverage, 0, 1000, -0.0017491722907085805},
        {kFrequencyMean, 0, 1000, 0.001725270254133639},
        {kClarityMean, 0, 1000, -0.027008367124261006}}},
      {kTooSmall,
       9.36349185822753,
       {{kCoverage, 0, 1000, -0.005012252786252383},
        {kEdgeShare, 0, 1000, 0.0036448713982191214},
        {kCentreOffset, 0, 2000, 0.0027457057428637976},
        {kForegroundArea, 0, 92160, -8.320115558137789e-05},
        {kViewArea, 0, 92160, -9.184337343081223e-05}}},
      {kTooSmall,
       7.540392719009383,
       {{kCoverage, 0, 1000, -0.005276735823910348},
        {kEdgeShare, 0, 1000, 0.0040291370082611334},
        {kCentreOffset, 0, 2000, 0.0014909159980998272},
        {kForegroundArea, 0, 92160, -8.224854829023667e-05},
        {kViewArea, 0, 92160, -6.328461912310283e-05}}},
      {kTooDry,
       -20.0,
       {{kBroken, 0, 1000, 0.0},
        {kRidgeShare, 0, 1000, 0.0},
        {kContrast, 0, 3000, 0.0},
        {kForegroundMean, 0, 2550, 0.0},
        {kSpuriousMinutiae, 0, 1000, 0.0},
        {kContrastToGrain, 0, 5000, 0.0},
        {kClarityMean, 0, 1000, 0.0},
        {kClippedBlack, 0, 1000, 0.0}}},
      {kTooDry,
       -20.0,
       {{kBroken, 0, 1000, 0.0},
        {kRidgeShare, 0, 1000, 0.0},
        {kContrast, 0, 3000, 0.0},
        {kForegroundMean, 0, 2550, 0.0},
        {kSpuriousMinutiae, 0, 1000, 0.0},
        {kContrastToGrain, 0, 5000, 0.0},
        {kClarityMean, 0, 1000, 0.0},
        {kClippedBlack, 0, 1000, 0.0}}},
      {kTooWet,
       -85.86770861981344,
       {{kFilled, 0, 1000, 0.06330383797481183},
        {kRidgeShare, 0, 1000, 0.054043240696637636},
        {kSmearShare, 0, 1000, 0.0106436877433202},
        {kSmearShare, 150, 1000, 0.012501526909271211},
        {kForegroundMean, 0, 2550, 0.0012959762396510556},
        {kContrast, 0, 3000, -0.002075130733376691},
        {kClarityMean, 0, 1000, 0.03681673895296009},
        {kClippedBlack, 0, 1000, 0.016455781459304413}}},
      {kTooWet,
       -55.896897698127816,
       {{kFilled, 0, 1000, -0.0224788609114775},
        {kRidgeShare, 0, 1000, 0.01790362821467919},
        {kSmearShare, 0, 1000, 0.005859885661474268},
        {kSmearShare, 150, 1000, 0.009984110416202152},
        {kForegroundMean, 0, 2550, -0.00046750451570782463},
        {kContrast, 0, 3000, 0.0033448985982699607},
        {kClarityMean, 0, 1000, 0.03636346144116613},
        {kClippedBlack, 0, 1000, 0.008711981126534174}}},
      {kTooLight,
       0.8027691112353512,
       {{kForegroundArea, 0, 92160, -8.38307259305998e-05},
        {kCoverage, 0, 1000, -0.00213319219827274},
        {kEdgeShare, 0, 1000, -0.01650127922997609},
        {kRidgeShare, 0, 1000, 0.0013914217246296162},
        {kContrast, 0, 3000, -0.0073679792133015},
        {kForegroundMean, 0, 2550, 0.011530810317884202},
        {kCentreOffset, 0, 2000, -0.013600120517526154},
        {kViewArea, 0, 92160, -4.867747240783634e-05}}},
      {kTooLight,
       0.7948869656303721,
       {{kForegroundArea, 0, 92160, -5.5001907142643274e-05},
        {kCoverage, 0, 1000, -0.009318734032673654},
        {kEdgeShare, 0, 1000, -0.004703356094113013},
        {kRidgeShare, 0, 1000, -0.01922262946253735},
        {kContrast, 0, 3000, -0.004610808888154386},
        {kForegroundMean, 0, 2550, 0.010383576021902718},
        {kCentreOffset, 0, 2000, -0.015471401413669213},
        {kViewArea, 0, 92160, 0.00011932902290205255}}},
      {kMoved,
       -6.191035742050174,
       {{kMotion, 0, 1000, 0.019970212999491643}, {kSmearShare, 0, 1000, -0.02835673898374637}}},
      {kMoved,
       -5.561178733465123,
       {{kMotion, 0, 1000, 0.012834280746717289}, {kSmearShare, 0, 1000, -0.015518259225284069}}}}},
};

constexpr int kClipLimit = 100, kSmallView = 70000;

// Plain or clipped to black (0, 2), full or small view (0, 1).
int Group(const FeatureVector& f) {
    return (f[kClippedBlack] >= kClipLimit ? 2 : 0) + (f[kViewArea] < kSmallView ? 1 : 0);
}

}  // namespace

int ScoreFeatures(const FeatureVector& f) {
    const ScoreModel& m = kScoreModels[Group(f)];
    double z = m.intercept;
    for (int i = 0; i < kTermCount; ++i) {
        const Range& r = kRanges[i];
        const int v = f[r.feature] < r.low ? r.low : f[r.feature] > r.high ? r.high : f[r.feature];
        const double x = r.log ? ExactLog1p(v) : static_cast<double>(v - r.low) / (r.high - r.low);
        z += m.weights[i] * x;
    }
    const double score = std::floor(100.0 * (z - kLowLog) / (kHighLog - kLowLog) + 0.5);
    return score < 0 ? 0 : score > 100 ? 100 : static_cast<int>(score);
}

FlagIndices IndexFlags(const FeatureVector& f) {
    FlagIndices out{};
    for (const FlagModel& m : kFlagModels[Group(f)].flags) {
        double z = m.intercept;
        for (const auto& t : m.terms) {
            if (t.weight == 0) continue;
            z += t.weight * (f[t.feature] < t.low ? t.low : f[t.feature] > t.high ? t.high : f[t.feature]);
        }
        const int value = static_cast<int>(std::floor(1000.0 * Logistic(z) + 0.5));
        int& slot = out[FlagSlot(m.flag)];
        slot = value > slot ? value : slot;
    }
    return out;
}

}  // namespace livescan::quality
