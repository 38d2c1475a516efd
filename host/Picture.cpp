/*
 * Writes an SVG map of a level, seen from above, to an open file. WritePicture builds one
 * FPicture, whose constructor reads the grid's statistics and fits the map to them; Write then
 * emits the parts in painting order: heat map, actors, traces, axes, legend. Heatmap has to run
 * before Legend, since it finds the Busiest count that scales the colours of both. Traces asks the
 * real hash for hits and a temporary second hash, filled with probes, for the cells visited.
 * FFrame turns world coordinates into pixels for the parts drawn on the map.
 */
#include "Picture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "HashView.h"

namespace {

// World units along one side of a cell. The map's size, the layer bounds and the cell rectangles
// derive from it, so it has to equal the cell size of the hash being drawn, or counts would land
// in the wrong places. The subtitle in Write spells out 512 as text and has to change with it.
constexpr float CellUnits = 512;
constexpr float Left = 80, Top = 64, Right = 230, Bottom = 96;  // margins around the map, pixels
constexpr float MapPixels = 820;                                  // the map's longer side

// Escapes the characters that could end text or open markup. The input is walked one character at
// a time into a new string, so the ampersands added here are not escaped again.
std::string Escaped(const std::string& S) {
    std::string Out;
    for (char C : S) {
        if (C == '&') Out += "&amp;";
        else if (C == '<') Out += "&lt;";
        else if (C == '>') Out += "&gt;";
        else if (C == '\'') Out += "&apos;";
        else Out += C;
    }
    return Out;
}

// Entries per cell from white (none) through yellow and orange to dark red (the most).
std::string Heat(int Count, int Busiest) {
    // Zero is handled apart so that an empty cell stays white while a single entry already gets
    // the first stop.
    if (Count <= 0) return "#ffffff";
    // Spreads 1..Busiest over 0..1: with Busiest 9, a count of 5 gives (5 - 1) / (9 - 1) = 0.5.
    // With Busiest at 1 the division would be by zero, so the count takes the darkest colour
    // instead.
    const float T = Busiest > 1 ? float(Count - 1) / float(Busiest - 1) : 1;
    const float Stops[3][3] = {{255, 237, 160}, {253, 141, 60}, {189, 0, 38}};
    // Picks the pair of stops around T and rescales T within it. T = 0.5 gives Low 1 and U 0,
    // which is exactly the middle stop, so the two halves join without a jump.
    const int Low = T < 0.5f ? 0 : 1;
    const float U = T < 0.5f ? T * 2 : (T - 0.5f) * 2;
    char B[16];
    std::snprintf(B, sizeof B, "#%02x%02x%02x", int(Stops[Low][0] + (Stops[Low + 1][0] - Stops[Low][0]) * U),
                  int(Stops[Low][1] + (Stops[Low + 1][1] - Stops[Low][1]) * U),
                  int(Stops[Low][2] + (Stops[Low + 1][2] - Stops[Low][2]) * U));
    return B;
}

// World to picture: X to the right, Y up.
struct FFrame {
    FVector Min;
    float Scale, Height;  // pixels per unit; the map's height in pixels
    float X(float W) const { return Left + (W - Min.X) * Scale; }
    // SVG's y grows downwards, so the distance from Min.Y is subtracted from the map's bottom
    // edge: W = Min.Y lands on Top + Height, and larger values lie higher in the picture.
    float Y(float W) const { return Top + Height - (W - Min.Y) * Scale; }
};

// One drawing of one input. The members initialise in the order they are declared, and that order
// matters: View is made from In, and Stats is read through View. In is held by reference, so the
// input must outlive the object, as it does in WritePicture.
class FPicture {
public:
    FPicture(std::FILE* File, const FPictureInput& In)
        : F(File), In(In), View(In.Hash), Stats(View.Stats()), Scene(*In.Scene) {
        const float Width = float(Stats.Size[0]) * CellUnits, Depth = float(Stats.Size[1]) * CellUnits;
        Frame.Min = Stats.Min;
        // Fits the longer side of the grid to MapPixels; the 1 keeps the division finite when the
        // grid has no cells. A grid of 32 x 16 cells spans 16384 x 8192 units, so Scale is 820 /
        // 16384, about 0.05, and the map becomes 820 pixels wide and 410 high.
        Frame.Scale = MapPixels / std::max({Width, Depth, 1.f});
        Frame.Height = Depth * Frame.Scale;
        MapWidth = Width * Frame.Scale;
    }
    void Write();

private:
    std::FILE* F;
    const FPictureInput& In;
    FHashView View;
    // Read once at construction, so sizes and bounds stay the same while Traces spawns probes into
    // the level.
    FGridStats Stats;
    FScene& Scene;
    FFrame Frame;
    float MapWidth;
    // The highest count Heatmap found for one square: a column sum, or a single cell's count when
    // a layer is chosen. It is 0 until Heatmap has run.
    int Busiest = 0;

    float Cell() const { return CellUnits * Frame.Scale; }
    bool Shows(int CZ) const { return In.Layer < 0 || CZ == In.Layer; }
    // Whether an actor reaching from Low to High in Z touches the chosen layer.
    bool InLayer(float Low, float High) const {
        if (In.Layer < 0) return true;
        const float Floor = Stats.Min.Z + float(In.Layer) * CellUnits;
        // Both ends count as touching. With Stats.Min.Z at -1024, layer 1 runs from -512 to 0, so
        // an actor whose top is exactly at -512 is still drawn.
        return High >= Floor && Low <= Floor + CellUnits;
    }
    void CellRect(int CX, int CY, const std::string& Attributes) {
        // SVG places a rectangle by its top left corner. With Y pointing up that is the cell's
        // edge of larger Y, hence CY + 1.
        std::fprintf(F, "<rect x='%.1f' y='%.1f' width='%.2f' height='%.2f' %s/>\n", Frame.X(Stats.Min.X + float(CX) * CellUnits),
                     Frame.Y(Stats.Min.Y + float(CY + 1) * CellUnits), Cell(), Cell(), Attributes.c_str());
    }
    void WorldRect(float MinX, float MinY, float MaxX, float MaxY, const char* Attributes) {
        // MaxY gives the top edge for the same reason as in CellRect. SVG does not allow negative
        // sizes, so an inverted box is drawn with size 0.
        std::fprintf(F, "<rect x='%.1f' y='%.1f' width='%.2f' height='%.2f' %s/>\n", Frame.X(MinX), Frame.Y(MaxY),
                     std::max(0.f, (MaxX - MinX) * Frame.Scale), std::max(0.f, (MaxY - MinY) * Frame.Scale), Attributes);
    }
    void Heatmap();
    void Axes();
    void Actors();
    std::set<std::pair<int, int>> VisitedCells(const FVector& A, const FVector& B, const FVector& Extent);
    void Traces();
    void Legend();
};

// Works in two passes, because the colour of a square depends on Busiest, which is known only
// after the last column has been summed.
void FPicture::Heatmap() {
    std::vector<int> Column(size_t(Stats.Size[0]) * size_t(Stats.Size[1]));
    for (int CX = 0; CX < Stats.Size[0]; ++CX)
        for (int CY = 0; CY < Stats.Size[1]; ++CY) {
            // Columns are stored one CX after another: with Size[1] at 16, cell (2, 3) is at 2 *
            // 16 + 3 = 35. The drawing loop below has to use the same index.
            int& Sum = Column[size_t(CX) * size_t(Stats.Size[1]) + size_t(CY)];
            for (int CZ = 0; CZ < Stats.Size[2]; ++CZ)
                if (Shows(CZ)) Sum += View.Listed(CX, CY, CZ);
            Busiest = std::max(Busiest, Sum);
        }
    std::fprintf(F, "<g stroke='#d8d8d8' stroke-width='0.5'>\n");
    for (int CX = 0; CX < Stats.Size[0]; ++CX)
        for (int CY = 0; CY < Stats.Size[1]; ++CY)
            CellRect(CX, CY, "fill='" + Heat(Column[size_t(CX) * size_t(Stats.Size[1]) + size_t(CY)], Busiest) + "'");
    std::fprintf(F, "</g>\n");
}

// Ticks at a multiple of the cell size that gives about six labels along the longer side.
void FPicture::Axes() {
    // Doubles until no more than 8 steps fit: a side of 16384 units holds 32 steps of 512, 16 of
    // 1024 and 8 of 2048, where the loop stops.
    float Step = CellUnits;
    while (std::max(Stats.Max.X - Stats.Min.X, Stats.Max.Y - Stats.Min.Y) / Step > 8) Step *= 2;
    const float X0 = Left, Y0 = Top + Frame.Height;
    std::fprintf(F, "<g stroke='#333' stroke-width='1'>\n<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f'/>\n"
                    "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f'/>\n</g>\n",
                 X0, Y0, X0 + MapWidth, Y0, X0, Y0, X0, Top);
    std::fprintf(F, "<g font-family='sans-serif' font-size='11' fill='#333'>\n");
    // Starts at the first multiple of Step that is not below the minimum, so labels are round:
    // Min.X = -8000 with Step 2048 gives ceil(-3.9) * 2048 = -6144. The test for W == 0 replaces a
    // negative zero, which would print as "-0".
    for (float W = std::ceil(Stats.Min.X / Step) * Step; W <= Stats.Max.X; W += Step)
        std::fprintf(F, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#333'/><text x='%.1f' y='%.1f' text-anchor='middle'>%.0f</text>\n",
                     Frame.X(W), Y0, Frame.X(W), Y0 + 5, Frame.X(W), Y0 + 18, W == 0 ? 0.f : W);
    for (float W = std::ceil(Stats.Min.Y / Step) * Step; W <= Stats.Max.Y; W += Step)
        std::fprintf(F, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#333'/><text x='%.1f' y='%.1f' text-anchor='end'>%.0f</text>\n",
                     X0 - 5, Frame.Y(W), X0, Frame.Y(W), X0 - 8, Frame.Y(W) + 4, W == 0 ? 0.f : W);
    std::fprintf(F, "<text x='%.1f' y='%.1f' text-anchor='middle' font-size='13'>X (units)</text>\n", X0 + MapWidth / 2, Y0 + 36);
    std::fprintf(F, "<text transform='translate(%.1f,%.1f) rotate(-90)' text-anchor='middle' font-size='13'>Y (units), up</text>\n",
                 X0 - 62, Top + Frame.Height / 2);
    // The scale bar is as long as one tick interval, so its label is Step itself.
    const float Bar = Step * Frame.Scale, BarY = Y0 + 62;
    std::fprintf(F, "<path d='M%.1f %.1f v6 h%.1f v-6' fill='none' stroke='#000' stroke-width='1.5'/>\n", X0, BarY - 6, Bar);
    std::fprintf(F, "<text x='%.1f' y='%.1f'>%.0f units (%.0f cells)</text>\n</g>\n", X0 + Bar + 8, BarY + 1, Step, Step / CellUnits);
}

// From above, in their places now: brushes first, as they are the largest, pawns last.
void FPicture::Actors() {
    const FSceneDescription& D = Scene.Description;
    using K = FSceneItem::EKind;
    const struct {
        K Kind;
        const char* Style;
    } Layers[] = {{K::Brush, "fill='#a0522d' fill-opacity='0.06' stroke='#8b4513' stroke-opacity='0.7' stroke-width='0.6'"},
                  {K::Box, "fill='#607080' fill-opacity='0.35' stroke='#2f3d4a' stroke-width='0.6'"},
                  {K::Mover, "fill='#7b3fa0' fill-opacity='0.5' stroke='#4b1f66' stroke-width='0.8'"},
                  {K::Pawn, "fill='#2e8b57' fill-opacity='0.8' stroke='#145a32' stroke-width='0.6'"}};
    // Goes over the items once per kind, because SVG paints later elements over earlier ones. The
    // style sits on the group, and the shapes inside inherit it.
    for (const auto& Layer : Layers) {
        std::fprintf(F, "<g %s>\n", Layer.Style);
        for (size_t I = 0; I < D.Items.size(); ++I) {
            const FSceneItem& Item = D.Items[I];
            if (Item.Kind != Layer.Kind) continue;
            // Items, Scene.Actors and Scene.Home share one index, as the FScene constructor fills
            // them together. The size comes from the description but the position from the live
            // actor.
            const FVector& P = Scene.Actors[I]->Location;
            const FVector& S = Item.Size;
            // A pawn keeps its radius in Size.X and its height above and below the centre in
            // Size.Y; its Size.Z is 0. The other kinds hold half-sizes on the three axes.
            const float HalfHeight = Item.Kind == K::Pawn ? S.Y : S.Z;
            if (!InLayer(P.Z - HalfHeight, P.Z + HalfHeight)) continue;
            if (Item.Kind == K::Pawn) {
                // The lower bound of 1.5 pixels keeps pawns visible where a large level makes
                // Scale small.
                std::fprintf(F, "<circle cx='%.1f' cy='%.1f' r='%.2f'/>\n", Frame.X(P.X), Frame.Y(P.Y), std::max(1.5f, S.X * Frame.Scale));
                continue;
            }
            WorldRect(P.X - S.X, P.Y - S.Y, P.X + S.X, P.Y + S.Y, "");
            // A swing along Z alone would be a single point from above, so it gets no line. The
            // line is centred on Home rather than on the current place, so it stays put while the
            // mover travels.
            if (Item.Kind == K::Mover && (Item.Swing.X || Item.Swing.Y)) {
                const FVector& H = Scene.Home[I];
                std::fprintf(F, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke-dasharray='3,2'/>\n", Frame.X(H.X - Item.Swing.X),
                             Frame.Y(H.Y - Item.Swing.Y), Frame.X(H.X + Item.Swing.X), Frame.Y(H.Y + Item.Swing.Y));
            }
        }
        std::fprintf(F, "</g>\n");
    }
    // Drawn after the actors so that the dashed outlines lie on top of them.
    std::fprintf(F, "<g fill='none' stroke='#1f5fbf' stroke-width='1.5' stroke-dasharray='6,3'>\n");
    for (const FBox& B : View.GlobalBoxes())
        if (InLayer(B.Min.Z, B.Max.Z)) WorldRect(B.Min.X, B.Min.Y, B.Max.X, B.Max.Y, "");
    std::fprintf(F, "</g>\n");
}

// Which cells a trace visits shows through a second hash of the same level that holds
// one small probe in every cell the trace could reach (its box, grown by the extent and
// a cell): the probes tested are the cells scanned.
std::set<std::pair<int, int>> FPicture::VisitedCells(const FVector& A, const FVector& B, const FVector& Extent) {
    // Clamped to the grid, so a trace that leaves the level still yields valid indices: W = -9000
    // with Min = -8192 gives floor(-1.58) = -2, which becomes cell 0.
    const auto Cell = [&](float W, float Min, int Size) { return std::clamp(int(std::floor((W - Min) / CellUnits)), 0, Size - 1); };
    int Low[3], High[3];
    const float From[3] = {A.X, A.Y, A.Z}, To[3] = {B.X, B.Y, B.Z}, Grow[3] = {Extent.X, Extent.Y, Extent.Z};
    const float Min[3] = {Stats.Min.X, Stats.Min.Y, Stats.Min.Z};
    for (int Axis = 0; Axis < 3; ++Axis) {
        // The extra cell on each side shows a scan that goes wider than the swept box needs; cells
        // without a probe could not be seen as visited.
        const float Margin = Grow[Axis] + CellUnits;
        Low[Axis] = Cell(std::min(From[Axis], To[Axis]) - Margin, Min[Axis], Stats.Size[Axis]);
        High[Axis] = Cell(std::max(From[Axis], To[Axis]) + Margin, Min[Axis], Stats.Size[Axis]);
    }
    FCollisionHashBase* Probes = In.Factory(Scene.Level.Level());
    std::map<AActor*, std::pair<int, int>> CellOfProbe;
    for (int CX = Low[0]; CX <= High[0]; ++CX)
        for (int CY = Low[1]; CY <= High[1]; ++CY)
            for (int CZ = Low[2]; CZ <= High[2]; ++CZ) {
                if (!Shows(CZ)) continue;
                const FVector Centre = {Min[0] + (float(CX) + 0.5f) * CellUnits, Min[1] + (float(CY) + 0.5f) * CellUnits,
                                        Min[2] + (float(CZ) + 0.5f) * CellUnits, 0};
                // A box of half-size 1 at the centre of a cell lies well inside that cell, so a
                // test of it points to that cell alone. For cell 3 with Min at -8192 the centre is
                // -8192 + 3.5 * 512 = -6400.
                AActor& P = Scene.Level.SpawnBox(Centre, {1, 1, 1, 0});
                Probes->AddActor(&P);
                CellOfProbe[&P] = {CX, CY};
            }
    FStandInMemStack Mem;
    // The call record is shared through static functions. Clearing it first and enabling it just
    // around the query leaves only this trace's calls in it.
    FStandInPrimitiveCalls::Calls().clear();
    FStandInPrimitiveCalls::Enable(true);
    // The end of the trace is passed before its start, as in FReference::Line.
    Probes->ActorLineCheck(Mem, B, A, Extent, ~0u, 0);
    FStandInPrimitiveCalls::Enable(false);
    std::set<std::pair<int, int>> Visited;
    for (const FPrimitiveCall& Call : FStandInPrimitiveCalls::Calls())
        if (const auto It = CellOfProbe.find(Call.Owner); It != CellOfProbe.end()) Visited.insert(It->second);
    FStandInPrimitiveCalls::Calls().clear();
    delete Probes;
    return Visited;
}

void FPicture::Traces() {
    const char* Colours[] = {"#0f7c6e", "#d1495b", "#5b3fa0", "#e08a00"};
    const FVector Middle = {(Stats.Min.X + Stats.Max.X) / 2, (Stats.Min.Y + Stats.Max.Y) / 2, (Stats.Min.Z + Stats.Max.Z) / 2, 0};
    const float Reach = std::max(Stats.Max.X - Stats.Min.X, Stats.Max.Y - Stats.Min.Y);
    // The fixed seed makes the same scene start its traces at the same actors each time, so
    // pictures can be compared.
    std::mt19937 Random(3);
    FStandInMemStack Mem;
    // Refers to the clip path that Write defines; a trace may run past the edge of the map.
    std::fprintf(F, "<g clip-path='url(#map)'>\n");
    for (int T = 0; T < 4; ++T) {
        const FVector A = Scene.Actors.empty() ? Middle : Scene.Actors[Random() % Scene.Actors.size()]->Location;
        // Each trace turns a further 1.3 radians and grows by 0.12 of Reach: T = 0 has yaw 0.4 and
        // length 0.25 of Reach, T = 3 has yaw 4.3 and length 0.61.
        const float Yaw = float(T) * 1.3f + 0.4f, Length = Reach * (0.25f + 0.12f * float(T));
        const FVector B = {A.X + Length * std::cos(Yaw), A.Y + Length * std::sin(Yaw), A.Z + 200, 0};
        // Traces 1 and 3 sweep a box, 0 and 2 are plain lines with zero extent. The Extent.X > 0
        // test below relies on this to draw the wide band for the swept ones only.
        const FVector Extent = T % 2 ? FVector{120, 120, 60, 0} : FVector{};
        for (const auto& [CX, CY] : VisitedCells(A, B, Extent)) CellRect(CX, CY, std::string("fill='") + Colours[T] + "' fill-opacity='0.25' stroke='" + Colours[T] + "' stroke-width='1.2'");
        if (Extent.X > 0)
            std::fprintf(F, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-opacity='0.25' stroke-width='%.2f' stroke-linecap='round'/>\n",
                         Frame.X(A.X), Frame.Y(A.Y), Frame.X(B.X), Frame.Y(B.Y), Colours[T], std::max(2.f, 2 * Extent.X * Frame.Scale));
        std::fprintf(F, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-width='1.6'/>\n", Frame.X(A.X), Frame.Y(A.Y),
                     Frame.X(B.X), Frame.Y(B.Y), Colours[T]);
        std::fprintf(F, "<circle cx='%.1f' cy='%.1f' r='4.5' fill='%s' stroke='#fff'/>\n", Frame.X(A.X), Frame.Y(A.Y), Colours[T]);
        std::fprintf(F, "<rect x='%.1f' y='%.1f' width='8' height='8' fill='#fff' stroke='%s' stroke-width='2'/>\n", Frame.X(B.X) - 4,
                     Frame.Y(B.Y) - 4, Colours[T]);
        // The query gets its memory for results from Mem, so the mark may be popped only after the
        // loop has followed the last Next.
        const FStandInMemStack::FMark Mark = Mem.Mark();
        for (const FCheckResult* Hit = In.Hash->ActorLineCheck(Mem, B, A, Extent, ~0u, 0); Hit; Hit = Hit->Next) {
            const float HX = Frame.X(Hit->Location.X), HY = Frame.Y(Hit->Location.Y);
            // Two crosses on the same spot: the wider white one forms an outline that keeps the
            // coloured one readable on dark cells. Starting 3.5 up and left centres the 7 pixel
            // cross on the hit.
            std::fprintf(F, "<path d='M%.1f %.1fl7 7m0 -7l-7 7' stroke='#fff' stroke-width='4'/><path d='M%.1f %.1fl7 7m0 -7l-7 7' stroke='%s' stroke-width='2'/>\n",
                         HX - 3.5f, HY - 3.5f, HX - 3.5f, HY - 3.5f, Colours[T]);
        }
        Mem.Pop(Mark);
    }
    std::fprintf(F, "</g>\n");
}

void FPicture::Legend() {
    const float X = Left + MapWidth + 28;
    float Y = Top + 4;
    std::fprintf(F, "<g font-family='sans-serif' font-size='12' fill='#222'>\n");
    std::fprintf(F, "<text x='%.1f' y='%.1f' font-weight='bold'>entries per cell%s</text>\n", X, Y,
                 In.Layer < 0 ? " (column)" : "");
    Y += 10;
    const int Steps = 5;
    for (int I = 0; I <= Steps; ++I) {
        // Samples the colour scale at even steps: with Busiest 10 the rows read 0, 2, 4, 6, 8 and
        // 10. The lower bound of 1 keeps zero to the first row.
        const int Value = I == 0 ? 0 : std::max(1, int(std::lround(double(Busiest) * I / Steps)));
        std::fprintf(F, "<rect x='%.1f' y='%.1f' width='22' height='16' fill='%s' stroke='#999' stroke-width='0.5'/><text x='%.1f' y='%.1f'>%d</text>\n",
                     X, Y, Heat(Value, Busiest).c_str(), X + 30, Y + 12, Value);
        Y += 18;
        // With Busiest at 0 or 1, the remaining rows would only repeat the value 1.
        if (Busiest <= 1 && I == 1) break;
    }
    Y += 16;
    // Each Shape is itself a printf format that must take exactly two floats, X and Y, in that
    // order. The translations centre the smaller marks in the 22 x 12 space of a swatch. The
    // colours repeat those in Actors and Traces and have to be changed along with them.
    const struct {
        const char* Shape;
        const char* Text;
    } Keys[] = {
        {"<rect x='%.1f' y='%.1f' width='22' height='12' fill='#a0522d' fill-opacity='0.06' stroke='#8b4513'/>", "brush"},
        {"<rect x='%.1f' y='%.1f' width='22' height='12' fill='#607080' fill-opacity='0.35' stroke='#2f3d4a'/>", "box"},
        {"<rect x='%.1f' y='%.1f' width='22' height='12' fill='#7b3fa0' fill-opacity='0.5' stroke='#4b1f66'/>", "mover (dashed: its swing)"},
        {"<circle cx='%.1f' cy='%.1f' r='6' fill='#2e8b57' stroke='#145a32' transform='translate(11,6)'/>", "pawn"},
        {"<rect x='%.1f' y='%.1f' width='22' height='12' fill='none' stroke='#1f5fbf' stroke-width='1.5' stroke-dasharray='6,3'/>", "in the global list"},
        {"<circle cx='%.1f' cy='%.1f' r='4.5' fill='#0f7c6e' transform='translate(11,6)'/>", "trace start"},
        {"<rect x='%.1f' y='%.1f' width='8' height='8' fill='#fff' stroke='#0f7c6e' stroke-width='2' transform='translate(7,2)'/>", "trace end"},
        {"<path d='M%.1f %.1fl7 7m0 -7l-7 7' stroke='#0f7c6e' stroke-width='2' transform='translate(7,2)'/>", "hit"},
        {"<rect x='%.1f' y='%.1f' width='22' height='12' fill='#0f7c6e' fill-opacity='0.22'/>", "cells the trace visited"},
        {"<rect x='%.1f' y='%.1f' width='22' height='12' fill='#d1495b' fill-opacity='0.25'/>", "swept box (wide band)"},
    };
    for (const auto& Key : Keys) {
        std::fprintf(F, Key.Shape, X, Y);
        std::fprintf(F, "\n<text x='%.1f' y='%.1f'>%s</text>\n", X + 30, Y + 11, Key.Text);
        Y += 20;
    }
    std::fprintf(F, "</g>\n");
}

void FPicture::Write() {
    const float Width = Left + MapWidth + Right, Height = Top + Frame.Height + Bottom;
    // A flat level gives a low map, so the height is at least Top + 330. That fits the full
    // legend, whose tenth key starts at Top + 318 with its label at Top + 329.
    std::fprintf(F, "<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' viewBox='0 0 %.0f %.0f'>\n", Width,
                 std::max(Height, Top + 330), Width, std::max(Height, Top + 330));
    std::fprintf(F, "<defs><clipPath id='map'><rect x='%.1f' y='%.1f' width='%.1f' height='%.1f'/></clipPath></defs>\n", Left, Top,
                 MapWidth, Frame.Height);
    std::fprintf(F, "<rect width='100%%' height='100%%' fill='white'/>\n");
    char Layer[96] = "cells shaded by the entries of their whole column";
    if (In.Layer >= 0)
        std::snprintf(Layer, sizeof Layer, "layer %d (Z %.0f to %.0f) only", In.Layer, Stats.Min.Z + float(In.Layer) * CellUnits,
                      Stats.Min.Z + float(In.Layer + 1) * CellUnits);
    std::fprintf(F, "<text x='%.1f' y='24' font-family='sans-serif' font-size='17' font-weight='bold'>%s: %zu actors</text>\n", Left,
                 Escaped(In.Title).c_str(), Scene.Actors.size());
    std::fprintf(F, "<text x='%.1f' y='44' font-family='sans-serif' font-size='12' fill='#444'>grid %d x %d x %d cells of 512 units, "
                    "%d entries in the global list; seen from above, %s</text>\n",
                 Left, Stats.Size[0], Stats.Size[1], Stats.Size[2], Stats.Global, Layer);
    Heatmap();
    // Actors can reach past the grid, so they are clipped to the map. Traces opens its own clipped
    // group, while Axes and Legend draw in the margins and must stay outside any clipping.
    std::fprintf(F, "<g clip-path='url(#map)'>\n");
    Actors();
    std::fprintf(F, "</g>\n");
    Traces();
    Axes();
    Legend();
    std::fprintf(F, "</svg>\n");
}

}  // namespace

// The file stays open and remains the caller's to close.
void WritePicture(std::FILE* File, const FPictureInput& In) { FPicture(File, In).Write(); }
