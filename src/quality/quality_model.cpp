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
    {0.9279802675203412,
     {0.028605990392961887, 0.9566755641073853,  0.06978397613450235, -3.4882152012215286, 3.571649282450274,
      0.4695998546148732,   -1.1837554217353372, 0.33110718573728687, 1.5045992639817583,  1.3338328620080986,
      -4.082032880871611,   -0.7768798395620536, 2.345153679862793,   -1.0484945144846798, -0.21381215322767905,
      -0.7993500550527713,  1.574158283366691,   -0.5208997998996905, -4.753563646776409,  -1.845588731443451,
      3.370767683155327,    5.498279862341361,   -4.244194620814381}},
    // plain, small view
    {-0.025120740141552744,
     {-0.2587796085898971, 1.2672839016284454,  0.12086618813076068, -6.199053901914943,  7.154895653468027,
      -1.2659865562552919, 1.5340847356534846,  1.3819584796488096,  1.6223011014156283,  7.040719122308224,
      4.905086541742612,   0.29344504664959836, 1.573684937752113,   -1.7577803745801968, -1.6355188157096419,
      -1.2115329542732742, -1.0241089934351948, -0.0310762733532052, -3.020496901361417,  -4.256213785551161,
      -3.982791417830935,  -4.270948410450052,  -1.2738225101959617}},
    // clipped, full view
    {-3.000681420058511,
     {-0.18000869269627592, 1.1020695526426154,  0.08017541332084213,  -4.86637415976632,  5.339659470567676,
      0.4857894640720075,   3.517694075991533,   -0.13532883280377966, 1.2282465469933748, 4.498637097946384,
      -5.366936470930511,   -0.6704067553517917, 1.0521038322514396,   -0.240806116677984, -1.4072675724289845,
      -0.6670159437564148,  2.546554545964879,   -0.15380808489514727, -4.254812850927886, -1.8236570262001648,
      8.981208674268972,    7.973555160244602,   -0.5079914685791055}},
    // clipped, small view
    {-3.052679218677911,
     {-0.367678892879393,  1.3252608059766664,  0.18283119037205542,  -2.0725891691192238, 4.075601136742381,
      -1.549431109957657,  5.0023992305791785,  3.4520295978766375,   0.7891353540473648,  4.9595689997739845,
      -2.1749636040672047, -0.6517418015584792, 1.1064310237205373,   -2.241946034969853,  -2.558271524877835,
      -0.7985742343511542, 2.7354076046275737,  -0.13317464679529492, -1.4974032954659255, 0.21846193504750414,
      7.591544476041483,   -8.731069928936858,  0.4712789643697682}},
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
       4.2821278449367774,
       {{kContrastToGrain, 0, 5000, 0.001007401906666831},
        {kGrainToWander, 0, 2000, 0.032231676832633144},
        {kContrast, 0, 3000, 0.004846655558815603},
        {kCertaintyMean, 0, 1000, -0.013328751985053594},
        {kCoverage, 0, 1000, 0.0013262991635487663},
        {kFrequencyMean, 0, 1000, 0.002341538262169902},
        {kClarityMean, 0, 1000, -0.015498788193820738}}},
      {kNoFinger,
       4.351343685389641,
       {{kContrastToGrain, 0, 5000, 0.0016428223549547647},
        {kGrainToWander, 0, 2000, 0.02584166376166258},
        {kContrast, 0, 3000, 0.003935582399738331},
        {kCertaintyMean, 0, 1000, -0.012388538367881433},
        {kCoverage, 0, 1000, 0.0019041495463526683},
        {kFrequencyMean, 0, 1000, -0.0024928994855193576},
        {kClarityMean, 0, 1000, -0.013392307664674107}}},
      {kTooSmall,
       -8.010935046500474,
       {{kCoverage, 0, 1000, -0.003991212684905186},
        {kEdgeShare, 0, 1000, 0.010185335386356142},
        {kCentreOffset, 0, 2000, 0.01008615546869636},
        {kForegroundArea, 0, 92160, -4.5844540387044794e-05},
        {kViewArea, 0, 92160, 4.1397233432078575e-05}}},
      {kTooSmall,
       -6.213052881356937,
       {{kCoverage, 0, 1000, -0.0039469892550774675},
        {kEdgeShare, 0, 1000, 0.004804997901685947},
        {kCentreOffset, 0, 2000, 0.010341230301379973},
        {kForegroundArea, 0, 92160, -4.5591127294896525e-05},
        {kViewArea, 0, 92160, 2.1475865779332477e-05}}},
      {kTooDry,
       -6.9481269742339675,
       {{kBroken, 0, 1000, 0.0783382662947068},
        {kRidgeShare, 0, 1000, -0.028420971479264076},
        {kContrast, 0, 3000, -0.005384974727616001},
        {kForegroundMean, 0, 2550, 0.000898644482781853},
        {kSpuriousMinutiae, 0, 1000, 0.010847818147668534},
        {kContrastToGrain, 0, 5000, 0.0008796377051268837},
        {kClarityMean, 0, 1000, 0.0012895031964403978},
        {kClippedBlack, 0, 1000, 0.04550522844089763}}},
      {kTooDry,
       -7.366368267474079,
       {{kBroken, 0, 1000, 0.05602204653322798},
        {kRidgeShare, 0, 1000, -0.015612407252067306},
        {kContrast, 0, 3000, -0.005345026178104705},
        {kForegroundMean, 0, 2550, 0.0014201085115941538},
        {kSpuriousMinutiae, 0, 1000, 0.007241769483801276},
        {kContrastToGrain, 0, 5000, -0.0001528786161210147},
        {kClarityMean, 0, 1000, -0.0006363529335304644},
        {kClippedBlack, 0, 1000, 0.01435809796503709}}},
      {kTooWet,
       -32.780699790919336,
       {{kFilled, 0, 1000, 0.048505575227069754},
        {kRidgeShare, 0, 1000, 0.05397732420608293},
        {kSmearShare, 0, 1000, 0.008973318735140528},
        {kSmearShare, 150, 1000, -0.005312034084757108},
        {kForegroundMean, 0, 2550, -0.004112742831223357},
        {kContrast, 0, 3000, -0.006452967204130095},
        {kClarityMean, 0, 1000, 0.007367110224264412},
        {kClippedBlack, 0, 1000, -0.05542300324341522}}},
      {kTooWet,
       -24.343706370238447,
       {{kFilled, 0, 1000, -0.04445770197738141},
        {kRidgeShare, 0, 1000, 0.03649722679099429},
        {kSmearShare, 0, 1000, 0.0028699900844950804},
        {kSmearShare, 150, 1000, 0.018134771748659087},
        {kForegroundMean, 0, 2550, -0.0023522224307250647},
        {kContrast, 0, 3000, -0.007289702267629221},
        {kClarityMean, 0, 1000, 0.012468084700050803},
        {kClippedBlack, 0, 1000, 0.002550269847896625}}},
      {kTooLight,
       -5.942307604178593,
       {{kForegroundArea, 0, 92160, -6.377873601649716e-05},
        {kCoverage, 0, 1000, -0.0054713836316721},
        {kEdgeShare, 0, 1000, -0.04805171895521711},
        {kRidgeShare, 0, 1000, -0.0018004988792284591},
        {kContrast, 0, 3000, 0.003622370844611253},
        {kForegroundMean, 0, 2550, 0.003486474037073157},
        {kCentreOffset, 0, 2000, 0.006950083568023865},
        {kViewArea, 0, 92160, 1.2636503940938957e-05}}},
      {kTooLight,
       -5.721930231738675,
       {{kForegroundArea, 0, 92160, -7.33130522088882e-05},
        {kCoverage, 0, 1000, -0.0063057511464650415},
        {kEdgeShare, 0, 1000, -0.04965543592879517},
        {kRidgeShare, 0, 1000, -0.00040453804745328454},
        {kContrast, 0, 3000, 0.0041481361032430185},
        {kForegroundMean, 0, 2550, 0.003037059263530299},
        {kCentreOffset, 0, 2000, 0.007615059259972664},
        {kViewArea, 0, 92160, 1.526361503807297e-05}}},
      {kMoved,
       -8.04219029475598,
       {{kMotion, 0, 1000, 0.015395127887396649}, {kSmearShare, 0, 1000, 0.004694465597513673}}},
      {kMoved,
       -8.563607251897869,
       {{kMotion, 0, 1000, 0.015164795475509639}, {kSmearShare, 0, 1000, 0.003591289358156984}}}}},
    // plain, small view
    {{{kNoFinger,
       4.9471758318162555,
       {{kContrastToGrain, 0, 5000, -0.0026271504030395054},
        {kGrainToWander, 0, 2000, 0.0402195010372816},
        {kContrast, 0, 3000, 0.001409016244567454},
        {kCertaintyMean, 0, 1000, -0.008632179600191808},
        {kCoverage, 0, 1000, -0.0013113531245989049},
        {kFrequencyMean, 0, 1000, -0.006414241248875871},
        {kClarityMean, 0, 1000, -0.008528868573951286}}},
      {kNoFinger,
       5.442847572031937,
       {{kContrastToGrain, 0, 5000, -0.0019851834486178336},
        {kGrainToWander, 0, 2000, 0.028653689031892113},
        {kContrast, 0, 3000, 0.000711358266310135},
        {kCertaintyMean, 0, 1000, -0.00971726488502344},
        {kCoverage, 0, 1000, -0.002579345904812963},
        {kFrequencyMean, 0, 1000, -0.002826735480924103},
        {kClarityMean, 0, 1000, -0.0064535710985907475}}},
      {kTooSmall,
       -3.3852104952339,
       {{kCoverage, 0, 1000, 0.0014995220743468588},
        {kEdgeShare, 0, 1000, 0.01019049245459236},
        {kCentreOffset, 0, 2000, 0.008901391175573922},
        {kForegroundArea, 0, 92160, -9.237525425432777e-05},
        {kViewArea, 0, 92160, -1.2543283608358008e-05}}},
      {kTooSmall,
       -3.1305397942591067,
       {{kCoverage, 0, 1000, 0.0014390119859484186},
        {kEdgeShare, 0, 1000, 0.010111323419862117},
        {kCentreOffset, 0, 2000, 0.003739078495504612},
        {kForegroundArea, 0, 92160, -0.0001136383378176112},
        {kViewArea, 0, 92160, 5.655803731951017e-06}}},
      {kTooDry,
       -6.350032116176314,
       {{kBroken, 0, 1000, 0.06206824624774719},
        {kRidgeShare, 0, 1000, -0.038233648870695226},
        {kContrast, 0, 3000, -0.002451050104508542},
        {kForegroundMean, 0, 2550, 0.00037453024505479425},
        {kSpuriousMinutiae, 0, 1000, 0.032042778261417944},
        {kContrastToGrain, 0, 5000, 0.0005274632054066353},
        {kClarityMean, 0, 1000, 0.006054910525506019},
        {kClippedBlack, 0, 1000, 0.03335514573875535}}},
      {kTooDry,
       -6.792708286973349,
       {{kBroken, 0, 1000, 0.053517212457116346},
        {kRidgeShare, 0, 1000, -0.020302057464033102},
        {kContrast, 0, 3000, -0.004797213184406526},
        {kForegroundMean, 0, 2550, 0.0010122752665250084},
        {kSpuriousMinutiae, 0, 1000, 0.0187536354417714},
        {kContrastToGrain, 0, 5000, -0.0003266331445939893},
        {kClarityMean, 0, 1000, 0.0010141805273088118},
        {kClippedBlack, 0, 1000, 0.0007756864189242497}}},
      {kTooWet,
       -19.442307288403157,
       {{kFilled, 0, 1000, 0.0392457979313385},
        {kRidgeShare, 0, 1000, 0.05907482823127238},
        {kSmearShare, 0, 1000, 0.008785655989597848},
        {kSmearShare, 150, 1000, -0.07018712514984335},
        {kForegroundMean, 0, 2550, -0.005917736096113076},
        {kContrast, 0, 3000, -0.007413625492080077},
        {kClarityMean, 0, 1000, 0.006057582046893585},
        {kClippedBlack, 0, 1000, -0.057357718700397055}}},
      {kTooWet,
       -20.20208491759054,
       {{kFilled, 0, 1000, -0.00934118260961261},
        {kRidgeShare, 0, 1000, 0.007039975732965091},
        {kSmearShare, 0, 1000, 0.011800970553033667},
        {kSmearShare, 150, 1000, 0.05930225397033269},
        {kForegroundMean, 0, 2550, -0.0009210738026303681},
        {kContrast, 0, 3000, -0.0019095295588524891},
        {kClarityMean, 0, 1000, 0.0014908945959670012},
        {kClippedBlack, 0, 1000, -0.031405196023043536}}},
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
       -3.16307345522638,
       {{kForegroundArea, 0, 92160, -0.00019579712843901216},
        {kCoverage, 0, 1000, -1.8148721595423578e-05},
        {kEdgeShare, 0, 1000, -0.003878719337530969},
        {kRidgeShare, 0, 1000, -0.0030776736473020405},
        {kContrast, 0, 3000, 0.0012758354002199402},
        {kForegroundMean, 0, 2550, 0.0035564877380721205},
        {kCentreOffset, 0, 2000, 0.0013754917319526152},
        {kViewArea, 0, 92160, 5.4146075852850334e-05}}},
      {kMoved,
       -8.457478746856331,
       {{kMotion, 0, 1000, 0.01522354316831885}, {kSmearShare, 0, 1000, 0.009509269966829367}}},
      {kMoved,
       -6.231717620105847,
       {{kMotion, 0, 1000, 0.00985493870341578}, {kSmearShare, 0, 1000, 0.006229127086869735}}}}},
    // clipped, full view
    {{{kNoFinger,
       38.84289758632522,
       {{kContrastToGrain, 0, 5000, -0.0014905536154335808},
        {kGrainToWander, 0, 2000, 0.03020718292617735},
        {kContrast, 0, 3000, 0.002699591789216176},
        {kCertaintyMean, 0, 1000, -0.025778858400148773},
        {kCoverage, 0, 1000, 0.0018287874960568565},
        {kFrequencyMean, 0, 1000, 0.001145306160125751},
        {kClarityMean, 0, 1000, -0.038185295036055215}}},
      {kNoFinger,
       24.14678145476298,
       {{kContrastToGrain, 0, 5000, -0.0009936694627595642},
        {kGrainToWander, 0, 2000, 0.023504499680701407},
        {kContrast, 0, 3000, 0.0015954824377527356},
        {kCertaintyMean, 0, 1000, -0.020747615605590755},
        {kCoverage, 0, 1000, 0.0005777804750838714},
        {kFrequencyMean, 0, 1000, 0.0005406297418319356},
        {kClarityMean, 0, 1000, -0.023307134199876244}}},
      {kTooSmall,
       -35.41467605811056,
       {{kCoverage, 0, 1000, -0.0033962316843654033},
        {kEdgeShare, 0, 1000, 0.014330168931572924},
        {kCentreOffset, 0, 2000, 0.01212719982989373},
        {kForegroundArea, 0, 92160, -3.575731021951933e-05},
        {kViewArea, 0, 92160, 0.00032319630899071657}}},
      {kTooSmall,
       -19.38391630305207,
       {{kCoverage, 0, 1000, -0.005550801167905225},
        {kEdgeShare, 0, 1000, 0.008484952787162572},
        {kCentreOffset, 0, 2000, 0.012227892882522141},
        {kForegroundArea, 0, 92160, -6.226163053632433e-05},
        {kViewArea, 0, 92160, 0.00016233667201031552}}},
      {kTooDry,
       6.4027248535579755,
       {{kBroken, 0, 1000, 0.0371605020628279},
        {kRidgeShare, 0, 1000, -0.03072571125376761},
        {kContrast, 0, 3000, -0.0037098682837519927},
        {kForegroundMean, 0, 2550, -0.002431137119578231},
        {kSpuriousMinutiae, 0, 1000, 0.01517919504640353},
        {kContrastToGrain, 0, 5000, 0.00013787585856540457},
        {kClarityMean, 0, 1000, 0.0008443545794207655},
        {kClippedBlack, 0, 1000, -0.0024612429899406015}}},
      {kTooDry,
       2.4719606463149546,
       {{kBroken, 0, 1000, 0.03183459832551905},
        {kRidgeShare, 0, 1000, -0.019234442235082572},
        {kContrast, 0, 3000, -0.0026483159824338084},
        {kForegroundMean, 0, 2550, -0.0003799584392024273},
        {kSpuriousMinutiae, 0, 1000, 0.013938647717900817},
        {kContrastToGrain, 0, 5000, 5.1743597994691724e-05},
        {kClarityMean, 0, 1000, -0.0036170186141940507},
        {kClippedBlack, 0, 1000, -0.0032947602555501096}}},
      {kTooWet,
       -122.53206140141363,
       {{kFilled, 0, 1000, 0.032221395590600894},
        {kRidgeShare, 0, 1000, 0.03704720872993594},
        {kSmearShare, 0, 1000, 0.002714423193440706},
        {kSmearShare, 150, 1000, 0.015190784545114333},
        {kForegroundMean, 0, 2550, 0.004955950412619828},
        {kContrast, 0, 3000, -0.0005541428417135919},
        {kClarityMean, 0, 1000, 0.09858347651337601},
        {kClippedBlack, 0, 1000, 0.004741692583374627}}},
      {kTooWet,
       -118.63408816333296,
       {{kFilled, 0, 1000, -0.032440750877180666},
        {kRidgeShare, 0, 1000, 0.03993434155828319},
        {kSmearShare, 0, 1000, -0.005813305655127936},
        {kSmearShare, 150, 1000, 0.04678817495783591},
        {kForegroundMean, 0, 2550, -0.0011334303059857944},
        {kContrast, 0, 3000, 0.0040576572916649544},
        {kClarityMean, 0, 1000, 0.09797751155859112},
        {kClippedBlack, 0, 1000, -0.00242914707649164}}},
      {kTooLight,
       17.617231063378583,
       {{kForegroundArea, 0, 92160, -7.81917674512689e-05},
        {kCoverage, 0, 1000, -0.006821691594127686},
        {kEdgeShare, 0, 1000, -0.041133078036757136},
        {kRidgeShare, 0, 1000, -0.03285012338574553},
        {kContrast, 0, 3000, -0.0020163862724468565},
        {kForegroundMean, 0, 2550, 0.004088853601601181},
        {kCentreOffset, 0, 2000, 0.00410456807816849},
        {kViewArea, 0, 92160, 1.9257573326686606e-06}}},
      {kTooLight,
       23.750843598533216,
       {{kForegroundArea, 0, 92160, -8.044427364696197e-05},
        {kCoverage, 0, 1000, -0.007012037141224808},
        {kEdgeShare, 0, 1000, -0.04139777995607306},
        {kRidgeShare, 0, 1000, -0.04118394321584893},
        {kContrast, 0, 3000, -0.0024436583744929306},
        {kForegroundMean, 0, 2550, 0.0020415076381291868},
        {kCentreOffset, 0, 2000, 0.005441778460458588},
        {kViewArea, 0, 92160, 7.535703552829087e-07}}},
      {kMoved,
       -6.872422992336294,
       {{kMotion, 0, 1000, 0.01734072125613099}, {kSmearShare, 0, 1000, -0.013459631600320973}}},
      {kMoved,
       -6.687433303532304,
       {{kMotion, 0, 1000, 0.014245092325302196}, {kSmearShare, 0, 1000, -0.004320385221770837}}}}},
    // clipped, small view
    {{{kNoFinger,
       26.426522687640063,
       {{kContrastToGrain, 0, 5000, -0.0014484279091247047},
        {kGrainToWander, 0, 2000, 0.04831535859843161},
        {kContrast, 0, 3000, 0.003115748029061451},
        {kCertaintyMean, 0, 1000, -0.025793932250966788},
        {kCoverage, 0, 1000, 0.0008515038813702877},
        {kFrequencyMean, 0, 1000, -0.0032306040011787166},
        {kClarityMean, 0, 1000, -0.025787942394256105}}},
      {kNoFinger,
       31.100935302941068,
       {{kContrastToGrain, 0, 5000, -0.001028454481895615},
        {kGrainToWander, 0, 2000, 0.030607508943547575},
        {kContrast, 0, 3000, 0.0007400158251885668},
        {kCertaintyMean, 0, 1000, -0.023360705603574686},
        {kCoverage, 0, 1000, -0.0017415608025259735},
        {kFrequencyMean, 0, 1000, 0.0017450653759150897},
        {kClarityMean, 0, 1000, -0.02720432214210488}}},
      {kTooSmall,
       3.0927162216748725,
       {{kCoverage, 0, 1000, -0.0008274448163236706},
        {kEdgeShare, 0, 1000, 0.004966490934384514},
        {kCentreOffset, 0, 2000, 0.017347553119620288},
        {kForegroundArea, 0, 92160, -3.926614550808023e-05},
        {kViewArea, 0, 92160, -0.0001293667150669669}}},
      {kTooSmall,
       0.791207970172052,
       {{kCoverage, 0, 1000, -7.978878002378921e-05},
        {kEdgeShare, 0, 1000, 0.007422954828402695},
        {kCentreOffset, 0, 2000, 0.024626408997946922},
        {kForegroundArea, 0, 92160, -4.6176377781053334e-05},
        {kViewArea, 0, 92160, -0.00014185090089149867}}},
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
       -87.90838262501794,
       {{kFilled, 0, 1000, 0.059950605583417256},
        {kRidgeShare, 0, 1000, 0.050302832581558},
        {kSmearShare, 0, 1000, 0.011550454702535608},
        {kSmearShare, 150, 1000, 0.01659899144256305},
        {kForegroundMean, 0, 2550, 0.0012554989909578536},
        {kContrast, 0, 3000, -0.0012157482820511461},
        {kClarityMean, 0, 1000, 0.040683223943928655},
        {kClippedBlack, 0, 1000, 0.015793314902747442}}},
      {kTooWet,
       -83.27775534800202,
       {{kFilled, 0, 1000, -0.04544996705465545},
        {kRidgeShare, 0, 1000, 0.027323856692662248},
        {kSmearShare, 0, 1000, -0.008522602918611658},
        {kSmearShare, 150, 1000, -0.0013357303083504726},
        {kForegroundMean, 0, 2550, 0.0013482267092088775},
        {kContrast, 0, 3000, 0.00298449793706661},
        {kClarityMean, 0, 1000, 0.06765058382458809},
        {kClippedBlack, 0, 1000, 0.009955623660672297}}},
      {kTooLight,
       0.7954330535882592,
       {{kForegroundArea, 0, 92160, -8.376816875073817e-05},
        {kCoverage, 0, 1000, -0.0021330577861905556},
        {kEdgeShare, 0, 1000, -0.01648482244585171},
        {kRidgeShare, 0, 1000, 0.0013892556490515497},
        {kContrast, 0, 3000, -0.00736495298439872},
        {kForegroundMean, 0, 2550, 0.011529087246907831},
        {kCentreOffset, 0, 2000, -0.013601964252147358},
        {kViewArea, 0, 92160, -4.8664505933376845e-05}}},
      {kTooLight,
       4.557976978737167,
       {{kForegroundArea, 0, 92160, -5.766676157286e-05},
        {kCoverage, 0, 1000, -0.009628740517638066},
        {kEdgeShare, 0, 1000, -0.003993687504885798},
        {kRidgeShare, 0, 1000, -0.02479602649794053},
        {kContrast, 0, 3000, -0.004740330283984342},
        {kForegroundMean, 0, 2550, 0.009827595278472217},
        {kCentreOffset, 0, 2000, -0.016579447968839135},
        {kViewArea, 0, 92160, 0.0001216233132924495}}},
      {kMoved,
       -5.803002874991112,
       {{kMotion, 0, 1000, 0.012933324601622106}, {kSmearShare, 0, 1000, -0.009730237900493334}}},
      {kMoved,
       -6.311701712404158,
       {{kMotion, 0, 1000, 0.0071646084313085265}, {kSmearShare, 0, 1000, 0.0006433435952947733}}}}},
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
