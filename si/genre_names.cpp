// Content genre names of the content descriptor's two nibbles.
#include "si/si_helpers.h"

namespace {

// Indexed directly by the level-1 nibble, so the order is fixed and all 16 places must stay
// filled: value 6 gives "Movies" and 15 gives "Others". Mind the commas between entries, since two
// adjacent literals without one merge into a single string and shift every later genre.
const char* const kGenres[16] = {"News,Report",
                                 "Sports",
                                 "Information/Tabloid show",
                                 "Drama",
                                 "Music",
                                 "Variety show",
                                 "Movies",
                                 "Animation/Special Effect Movies",
                                 "Documentary/Culture",
                                 "Theatre/Public performance",
                                 "Hobby/Education",
                                 "Welfare",
                                 "Reserved",
                                 "Reserved",
                                 "For extension",
                                 "Others"};

// The row is the level-1 nibble, in the same order as kGenres, and the column is the level-2
// nibble. The rows written as {} (12, 13 and 15) hold sixteen null pointers; they must stay in
// place, or the row for genre 14 would move. A row with fewer than 16 strings would likewise end
// in null pointers.
const char* const kSubGenres[16][16] = {
    {"Regular,General", "Weather report", "Special,Documentary", "Politics,National assembly",
     "Economics,Market report", "Overseas,International report", "News analysis",
     "Discussion,Conference", "Special report", "Local program", "Traffic report", "", "", "", "",
     "Others"},
    {"Sports news", "Baseball", "Soccer", "Golf", "Other ball games", "Sumo,m combative sports",
     "Olympic,International games", "Marathon,Athletic sports,Swimming", "Motor sports",
     "Marine sports,Winter sports", "Horse race,Public race", "", "", "", "", "Others"},
    {"Entertainment,Gossip", "Fashion", "Living,Home", "Health,Medical care",
     "Shopping,m mail-order business", "Gourmet,Cooking", "Events", "Program guide,Information", "",
     "", "", "", "", "", "", "Others"},
    {"Japanese drama", "Overseas drama", "Period drama", "", "", "", "", "", "", "", "", "", "", "",
     "", "Others"},
    {"Japanese rock,Pop music", "Overseas rock,Pop music", "Classical,Opera", "Jazz,Fusion",
     "Popular songs,Enka songs", "Live concert", "Ranking,Request music",
     "Karaoke,Amateur singing contests", "Japanese ballad,Japanese traditional music",
     "Children's song", "Folk music,World music", "", "", "", "", "Others"},
    {"Quiz", "Game", "Talk variety", "Comedy program", "Music variety", "Tour variety",
     "Cooking variety", "", "", "", "", "", "", "", "", "Others"},
    {"Overseas movie", "Japanese movie", "Animation", "", "", "", "", "", "", "", "", "", "", "",
     "", "Others"},
    {"Japanese animation", "Overseas animation", "Special effects", "", "", "", "", "", "", "", "",
     "", "", "", "", "Others"},
    {"Social,Current events", "History,Travel record", "Nature,Animal,Environment",
     "Space,Science,Medical science", "Culture,Traditional culture", "Literature,Literary art",
     "Sports", "Total documentary", "Interview,Discussion", "", "", "", "", "", "", "Others"},
    {"Modern drama,Western-style drama", "Musical", "Dance,Ballet", "Comic story,Entertainment",
     "Kabuki,Classical drama", "", "", "", "", "", "", "", "", "", "", "Others"},
    {"Trip,Fishing,Outdoor entertainment", "Gardening,Pet,Handicrafts", "Music,Art,Industrial art",
     "Japanese chess (shogi),Go", "Mah-jong,Pinball games", "Car,Motorbike", "Computer,TV games",
     "Conversation,Languages", "Little children,Schoolchildren",
     "Junior high school,High school students", "University students,Examinations",
     "Lifelong education,Qualifications", "Educational problem", "", "", "Others"},
    {"Old aged persons", "Handicapped persons", "Social welfare", "Volunteers", "Sign language",
     "Text (subtitles)", "Explanation on sound multiplex broadcast", "", "", "", "", "", "", "", "",
     "Others"},
    {},
    {},
    {"Appendix information for BS/terrestrial digital broadcast program",
     "Extension for broadband CS digital broadcasting",
     "Extension for digital satellite sound broadcasting",
     "Appendix information for server-type program",
     "Appendix information for IP broadcast program", "", "", "", "", "", "", "", "", "", "", ""},
    {},
};

// The last genre found, shared by all events. It starts at "News,Report", so a first call with a
// value outside the table still returns a string and not null.
const char* g_last_genre = kGenres[0];

}  // namespace

// Returns null only for a null event. For a level-1 value of 16 or more the answer depends on the
// previous successful call, which may have been about another event: after a "Sports" event, a
// value of 16 gives "Sports" again. The string is a literal and must not be freed.
const char* ISDBT_EPG_GetGenreName(const ISDBT_EPG_EVENT* e) {
  if (!e) return nullptr;
  // The nibble is 4 bits; anything out of the table keeps the last answer.
  if (e->content_nibble_level_1 < 16) g_last_genre = kGenres[e->content_nibble_level_1];
  return g_last_genre;
}

// Unlike ISDBT_EPG_GetGenreName this keeps no memory between calls; the result depends on the
// given event alone. Callers must be ready for null even when the event is valid.
const char* ISDBT_EPG_GetSubGenreName(const ISDBT_EPG_EVENT* e) {
  if (!e) return nullptr;
  uint8_t g = e->content_nibble_level_1, s = e->content_nibble_level_2;
  // Both values index the table, so both are checked before the access; 15 is the last valid row
  // and column.
  if (g > 15 || s > 15) return nullptr;
  // Level 1 of 1 with level 2 of 2 reads the sports row and gives "Soccer".
  return kSubGenres[g][s];  // null for the genres without level-2 names
}
