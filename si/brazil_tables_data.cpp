// Brazilian states and micro-regions: names (ISO 8859-1, exactly as the
// receiver has always shown them), micro-region counts and the
// local-time-offset region id of each state. Constant data.
#include "si/brazil_tables.h"

namespace {

// Each kMicro table holds one state's micro-region names, and the position is the code: code n
// sits at index n - 1, so code 8 here is Colorado do Oeste at index 7. Inserting, dropping or
// sorting entries would give later codes the wrong names. The tables are local to this file and
// are reached through the micro_regions pointers of g_BrStateTable.
const char* const kMicro1[] = {"Porto Velho",
                               "Guajar\xE1"
                               "-Mirim",
                               "Ariquemes",
                               "Ji-Paran\xE1"
                               "",
                               "Alvorad D'Oeste",
                               "Cacoal",
                               "Vilhena",
                               "Colorado do Oeste"};
// Adjacent literals without a comma are joined into one string, so the last two pieces are one
// name and the table has 5 entries. A comma lost between two names would still compile, merge them
// and move each later name down one code.
const char* const kMicro2[] = {"Cruzeiro do Sul",
                               "Tarauac\xE1"
                               "",
                               "Sena Madureira", "Rio Branco",
                               "Brasil\xE9"
                               "ia"};
// Codes 6 to 13 are counted but have no name: indexes 5 to 12 hold null. A code that passes the
// count check can therefore yield a null pointer, which must be tested before use. Dropping the
// nulls without lowering the state's count from 13 would let code 6 read past the array.
const char* const kMicro3[] = {"Rio Negro",
                               "Japur\xE1"
                               "",
                               "Alto Solim\xF5"
                               "es",
                               "Juru\xE1"
                               "",
                               "Tef\xE9"
                               "",
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
// The empty literal after an accented byte adds nothing to the name; the third entry simply ends
// at byte 0xED. It is not an entry of its own.
const char* const kMicro4[] = {"Boa Vista", "Nordeste de Roraima",
                               "Caracara\xED"
                               "",
                               "Sudeste de Roraima"};
// A hex escape takes in every hex digit that follows it. The first name needs its split for that
// reason: b is a hex digit, so \xD3bidos in one literal would be read as the escape 0xD3B, too
// large for a char. A following o, as after \xE3, would end the escape by itself.
const char* const kMicro5[] = {
    "\xD3"
    "bidos",
    "Santar\xE9"
    "m",
    "Almeirim",
    "Portel",
    "Furos de Breves",
    "Arari",
    "Bel\xE9"
    "m",
    "Castanhal",
    "Salgado",
    "Bragantina",
    "Camet\xE1"
    "",
    "Tom\xE9"
    "-A\xE7"
    "u",
    "Guam\xE1"
    "",
    "Itaituba",
    "Altamira",
    "Tucuu\xED"
    "",
    "Paragominas",
    "S\xE3"
    "o F\xE9"
    "lix do Xingu",
    "Parauapebas",
    "Marab\xE1"
    "",
    "Reden\xE7"
    "\xE3"
    "o",
    "Concei\xE7"
    "\xE3"
    "o do Araguaia"};
// The state number comes from the row in g_BrStateTable that points here, the sixth. Area code 6 *
// 128 + 3 = 771 (0x303) therefore leads to the third name.
const char* const kMicro6[] = {"Oiapique",
                               "Amap\xE1"
                               "",
                               "Macap\xE1"
                               "",
                               "Mazag\xE3"
                               "o"};
// Names are not unique across states: Gurupi is code 5 here and code 7 in kMicro8. Only state and
// code together identify a micro-region.
const char* const kMicro7[] = {"BiCo do Papagaio",
                               "Aragua\xED"
                               "na",
                               "Miracema do Tocanins",
                               "Rio Formoso",
                               "Gurupi",
                               "Porto Nacional",
                               "Jalap\xE3"
                               "o",
                               "Dian\xF3"
                               "polis"};
// The second name alone takes five literals, so counting quoted pieces overstates the length.
// Complete names number 21, which has to match the eighth row of g_BrStateTable and the eighth
// element of g_BrMicroRegionCount.
const char* const kMicro8[] = {"Litoral Ocidental Laranhense",
                               "Aglomer\xE7"
                               "\xE3"
                               "o Urbana de S\xE3"
                               "o Lu\xED"
                               "s",
                               "Ros\xE1"
                               "rio",
                               "Len\xE7"
                               "ois Maranhenses",
                               "Baixada Maranhense",
                               "Itapecuru Mirim",
                               "Gurupi",
                               "Pindar\xE9"
                               "",
                               "Imperatriz",
                               "M\xE9"
                               "dio Mearim",
                               "Alto Mearim e Graja\xF9"
                               "",
                               "Presidente Dutra",
                               "Baixo Parn\xED"
                               "ba Maranhese",
                               "Chapadinha",
                               "Cod\xF3"
                               "",
                               "Coelho Neto",
                               "Caxias",
                               "Chapadas do Alto Itapecuru",
                               "Porto Franco",
                               "Gerais de Balsas",
                               "CHapadas das Mangabeiras"};
// The sixth name relies on its split, because a after \xE7 would turn the escape into 0xE7A. In
// the first name both b and a after \xED would be taken in, giving 0xEDBA.
const char* const kMicro9[] = {
    "Baixo Parna\xED"
    "ba Piauiense",
    "\x5C"
    "itoral Piauiense",
    "Teresina",
    "Campo Maior",
    "M\xE9"
    "dio Parna\xED"
    "ba Piauiense",
    "Valen\xE7"
    "a do Piau\xED"
    "",
    "Alto Parna\xED"
    "ba Piauiense",
    "Bertol\xED"
    "nia",
    "Floriano",
    "Alto M\xE9"
    "dio Gurgu\xE9"
    "ia",
    "S\xE3"
    "o Raimundo Nonato",
    "CHapadas do Extremo Sul Piauiense",
    "Picos",
    "Pio Alto M\xE9"
    "dio Canind\xE9"
    "",
    "Alto M\xE9"
    "dio Canind\xE9"
    ""};
// The micro-region field of an area code is 7 bits wide and can hold 0 to 127, while this table
// ends at code 33, and code 0 would give index -1. Check the code against 1 and the row's count
// before indexing. Area code 0x510 is state 10, code 16, which is Fortaleza at index 15.
const char* const kMicro10[] = {
    "Litoral de Camocim e Acara\xFA"
    "",
    "Ibiapaba",
    "Corea\xFA"
    "",
    "Meruoca",
    "Sobral",
    "Ipu",
    "Santa Quit\xE9"
    "ria",
    "Itapipoca",
    "Baixo Curu",
    "Uruburetama",
    "M\xE9"
    "dio Curu",
    "Canind\xE9"
    "",
    "Baturit\xE9"
    "",
    "Chorozinho",
    "Cascavel",
    "Fortaleza",
    "Pacajus",
    "Sert\xE3"
    "o de Crat\xE9"
    "us",
    "Sert\xE3"
    "o de Quixeramobim",
    "Sert\xE3"
    "o de Inhamuns",
    "Sert\xE3"
    "o de Senador Pompeu",
    "Litoral de Aracati",
    "Baixo Jaguaribe",
    "M\xE9"
    "dio Jaguaribe",
    "Serra do Pereiro",
    "Iguatu",
    "V\xE1"
    "rzea Alegre",
    "LaVras da Mangabeira",
    "CHapad do Araripe",
    "Cariria\xE7"
    "u",
    "Barro",
    "Cariri",
    "Brejo Santo"};
// A space after an accented letter opens the next literal, as in the eleventh and twelfth names.
// It has to stay there, since joining literals puts nothing between them.
const char* const kMicro11[] = {
    "Mossor\xF3"
    "",
    "Chapada do Apodi",
    "M\xE9"
    "dio Oeste",
    "Vale do A\xE7"
    "u",
    "Serra de S\xE3"
    "o Miguel",
    "Pau dos Ferros",
    "Ularizal",
    "Macau",
    "Angicos",
    "Serra de Santana",
    "Serid\xF3"
    " Ocidental",
    "Serid\xF3"
    " Oriental",
    "Baixa Verde",
    "Borborema Potiguar",
    "Agreste Potiguar",
    "Litoral Nordeste",
    "Maca\xED"
    "ba",
    "Natal",
    "Litoral Sul"};
const char* const kMicro12[] = {
    "Catol\xE6"
    " do Rocha",
    "CQjazeiras",
    "Sousa",
    "Patos",
    "Pianc\xF3"
    "",
    "Itaposanga",
    "Serra do Teixeira",
    "Serid\xFE"
    " Ocidental Paraibano",
    "Serid\xF3"
    " Oriental Paraibano",
    "Cariri Ocidental",
    "Cariri Oriental",
    "Curimata\xFA"
    " Ocidental",
    "Curimata\xFA"
    " Oriental",
    "Esperan\xE7"
    "a",
    "Brejo Paraibano",
    "Guarabira",
    "Campina Grande",
    "Itabaiana",
    "Umbuzeiro",
    "Litoral Norte",
    "Sap\xE9"
    "",
    "Jo>o Pessoa",
    "Litoral Sul"};
// The code also selects the region id for this state: ISDBT_BR_GetStateRegionID uses it to index
// g_BrPernambucoRegionID. Both arrays have 19 entries in the same order, so moving a name here
// requires moving its id there. Recife, code 17, is index 16 in both and has id 2.
const char* const kMicro13[] = {"Araripina",
                                "Salgueiro",
                                "Paje\xFA"
                                "",
                                "Sert\xE3"
                                "o co Moxot\xF3"
                                "",
                                "Petrolinna",
                                "Itaparica",
                                "Vale do Ipanema",
                                "Vale do Ipojuca",
                                "Alto Capibaribe",
                                "M\xE9"
                                "dio Capibaribe",
                                "Garanhuns",
                                "Brejo Pernambucano",
                                "Mata Setentrional Pernambucana",
                                "Vit\xF3"
                                "ria de Santo Ant\xE3"
                                "o",
                                "Mata Meridional Pernambucana",
                                "Itamarac\xE1"
                                "",
                                "Recife",
                                "Suape",
                                "Fernando de Noronha"};
// Each accented letter is one ISO 8859-1 byte, so strlen gives the number of characters. UTF-8
// needs two bytes for it, C3 A2 for the \xE2 in the last name, so the text must be converted
// before it joins UTF-8 output.
const char* const kMicro14[] = {
    "Sergipana do Sert\xE3"
    "o do S\xE3"
    "o Francisco",
    "Carira",
    "Nossa Senhora das Dores",
    "Agreste de Itabaiana",
    "Tobias Barreto",
    "Agreste de Lagarto",
    "Propri\xE1"
    "",
    "Cotinguiba",
    "Japaratuba",
    "Baixo Cotinguiba",
    "Aracaju",
    "Boquim",
    "Est\xE2"
    "ncia"};
// Where char is signed, the accented bytes are negative: \xF3 reads as -13. Code that widens one
// to a code point or uses it as an index has to go through unsigned char, which gives 243.
const char* const kMicro15[] = {
    "Serrana do Sert\xE3"
    "o Alagoano",
    "Alagoana do Sert\xE3"
    "o do S\xE3"
    "o Francisco",
    "Santana do Ipanema",
    "Batalha",
    "Palmeira dos \xCC"
    "ndios",
    "Arapiraca",
    "Traipu",
    "Serrana dos Quilombos",
    "Mata Alagoana",
    "Litoral Norte Alagoano",
    "Macei\xF3"
    "",
    "S\xE3"
    "o Miguel dos Campos",
    "Penedo"};
// No end marker follows the 32 names, so a loop has to stop at the count. Salvador is code 21,
// with area code 16 * 128 + 21 = 2069 (0x815).
const char* const kMicro16[] = {"Barreiras",
                                "Cosegipe",
                                "Santa Maria Ba Vit\xF3"
                                "ria",
                                "Juazeiro",
                                "Paulo Afonso",
                                "Barra",
                                "Bom Jesus da Lapa",
                                "Senhor do Bonfim",
                                "Irec\xEA"
                                "",
                                "Jacobina",
                                "Itaberaba",
                                "Feira de Santana",
                                "Jeremoabo",
                                "Euclides da Cunha",
                                "Ribeira do Pombal",
                                "Serrinha",
                                "Alagoinhas",
                                "Entre Rios",
                                "Catu",
                                "Santo Ant\xF4"
                                "nio de Jesus",
                                "Salvador",
                                "Boquira",
                                "Seabra",
                                "Jequi\xE9"
                                "",
                                "Livramento do Brumado",
                                "Guanambi",
                                "Brumado",
                                "Vit\xF3"
                                "ria da Conquista",
                                "Itapetinga",
                                "Valen\xE7"
                                "a",
                                "Ilh\xE9"
                                "us-Itabuna",
                                "Porto Seguro"};
// With 66 entries this is the longest table, so it sets the size for anything that must hold one
// state's list. Its codes still fit the 7-bit field, whose highest value is 127. Belo Horizonte,
// code 30, has area code 17 * 128 + 30 = 2206 (0x89E).
const char* const kMicro17[] = {
    "Una\xED"
    "",
    "Paracatu",
    "Janu\xE1"
    "ria",
    "Jana\xFA"
    "ba",
    "Salinas",
    "Pirapora",
    "Montes Claros",
    "Gr\xE3"
    "o Mogol",
    "Bocai\xFA"
    "va",
    "Dialantina",
    "Capelinha",
    "Ara\xE7"
    "ua\xED"
    "",
    "Pedra Azul",
    "Almenara",
    "Te\xF3"
    "filo Otoni",
    "Nanuque",
    "Ituiutaba",
    "Uberl\xE2"
    "ndia",
    "Patroc\xED"
    "nio",
    "Patos de Minas",
    "Frutal",
    "Uberaba",
    "Arax\xE1"
    "",
    "Tr\xEA"
    "s Marias",
    "Curvelo",
    "Bom Despacho",
    "Sete Lagoas",
    "Concei\xE7"
    "\xE3"
    "o do Mato Dentro",
    "Par\xE1"
    " de ]inas",
    "Belo Horizonte",
    "Itabira",
    "Itaguara",
    "Ouro Preto",
    "Conselheiro Lafaiete",
    "Guanh\xE3"
    "es",
    "Pe\xE7"
    "anha",
    "Governador Valadares",
    "Mantena",
    "Ipatinga",
    "Caratinga",
    "Aimor\xE9"
    "s",
    "Piu\xED"
    "",
    "Divin\xF3"
    "polis",
    "Formiga",
    "Campo Belo",
    "Oliveira",
    "Passos",
    "S\xE3"
    "o Sebasti\xE3"
    "o do Para\xED"
    "so",
    "Alfenas",
    "Varginha",
    "Po\xE7"
    "os de Caldas",
    "Pouso Alegre",
    "Santa Rita do Sapuca\xED"
    "",
    "S\xE3"
    "o Louren\xE7"
    "o",
    "Andrel\xE2"
    "ndia",
    "Itajub\xE1"
    "",
    "Lavras",
    "S\xE3"
    "o Jo\xE3"
    "o Del Rei",
    "Barbacena",
    "Ponte Nova",
    "Manhua\xE7"
    "u",
    "Vi\xE7"
    "osa",
    "Muria\xE9"
    "",
    "Ub\xE1"
    "",
    "Juiz de Fora",
    "Cataguases"};
const char* const kMicro18[] = {
    "Barra de S\xE3"
    "o Francisco",
    "Nova Ven\xE9"
    "cia",
    "Colatina",
    "Montanha",
    "S\xE3"
    "o Mateus",
    "Linhares",
    "Afonso Cl\xE1"
    "udio",
    "Santa Teresa",
    "Vit\xF3"
    "ria",
    "Guarapari",
    "Alegre",
    "Cachoeiro de Itapemirim",
    "Itapemirim"};
// The second, eleventh and thirteenth names need the break after the escape, because d, b and a
// are hex digits. The other breaks here could be joined without changing a byte.
const char* const kMicro19[] = {"Itaperuna",
                                "Santo Ant\xF4"
                                "nio de P\xE1"
                                "dua",
                                "Campos dos GoOtacazes",
                                "Maca\xE9"
                                "",
                                "Tr\xEA"
                                "s Rios",
                                "Cantagalo-Cordeiro",
                                "NoVa Friburgo",
                                "Santa Maria Madalena",
                                "bacia de S\xE3"
                                "o Jo\xE3"
                                "o",
                                "Lagos",
                                "Vale do Para\xED"
                                "ba Fluminense",
                                "Barra do Pira\xED"
                                "",
                                "Ba\xED"
                                "a da Ilha Grande",
                                "Vassouras",
                                "Serrana",
                                "Macacu-Caceribu",
                                "Itagua\xED"
                                "",
                                "Rio de Janeiro"};
// The position is the only record of the code, so a list sorted for display has to carry each
// name's original index. Sao Paulo is code 61, index 60, and its area code is 20 * 128 + 61 = 2621
// (0xA3D).
const char* const kMicro20[] = {"Jales",
                                "Fernand\xF3"
                                "polis",
                                "Votuporanga",
                                "S\xE3"
                                "o Jos\xE9"
                                " do Rio Preto",
                                "Catanduva",
                                "Auriflama",
                                "Nhandeara",
                                "Novo Horizonte",
                                "Barretos",
                                "S\xE3"
                                "o Joaquim da Barra",
                                "Ituverava",
                                "Franca",
                                "Jaboticabal",
                                "Ribeir\xE3"
                                "o Preto",
                                "Batatais",
                                "Andradina",
                                "Ara\xE7"
                                "atuba",
                                "Birigui",
                                "Lins",
                                "Bauru",
                                "Ja\xFA"
                                "",
                                "Qvar\xE9"
                                "",
                                "Botucatu",
                                "Araraqara",
                                "S\xE3"
                                "o Carlos",
                                "Rio Claro",
                                "Limeira",
                                "Piracicaba",
                                "Pirassununga",
                                "S\xE3"
                                "o Jo\xE3"
                                "o da Boa Vista",
                                "Moji Mirim",
                                "Campinas",
                                "Amparo",
                                "Dracena",
                                "Adamantina",
                                "Presidente Prudente",
                                "Tup\xE3"
                                "",
                                "Mar\xED"
                                "lia",
                                "Assis",
                                "Ourinhos",
                                "Itapeva",
                                "Itapetininga",
                                "Tatu\xED"
                                "",
                                "Ca\xE3"
                                "o Bonito",
                                "Piedade",
                                "sorocaba",
                                "Jundia\xED"
                                "",
                                "Bragan\xE7"
                                "a Paulista",
                                "Campos do Jord\xE3"
                                "o",
                                "S\xE3"
                                "o Jos\xE9"
                                " dos Campos",
                                "Guaratinguet\xE1"
                                "",
                                "Bananal",
                                "Paraibuna/Paraitinga",
                                "Caraguatatuba",
                                "Registro",
                                "Itanha\xE9"
                                "m",
                                "Osasco",
                                "Franco da Rocha",
                                "Guarulhos",
                                "Itapecerica da Serra",
                                "S\xE3"
                                "o Paulo",
                                "Mogi das Cruzes",
                                "Santos"};
// Cascavel is code 23 here and 15 in kMicro10, and Rio Negro is 39 here and 1 in kMicro3. A search
// by name therefore has to be limited to one state.
const char* const kMicro21[] = {
    "Paranava\xED"
    "",
    "Umuarama",
    "Cianorte",
    "Goioer\xEA"
    "",
    "Campo Mour\xE3"
    "o",
    "Astorga",
    "Porecatu",
    "Flora\xED"
    "",
    "Maring\xE1"
    "",
    "Apucarana",
    "LonDrina",
    "Faxinal",
    "Ivaipor\xE3"
    "",
    "Assa\xED"
    "",
    "Corn\xE9"
    "lio Proc\xF3"
    "pio",
    "Jacarezinho",
    "Ibaiti",
    "Wenceslau Braz",
    "Tel\xEA"
    "maco Borba",
    "Jaguaria\xED"
    "va",
    "Ponta Grossa",
    "Toledo",
    "Cascavel",
    "Foz do Igua\xE7"
    "u",
    "Capanema",
    "Francisco Beltr\xE3"
    "o",
    "Pato Branco",
    "Pitanga",
    "Guarapuava",
    "Palmas",
    "Prudent\xF3"
    "polis",
    "Irati",
    "Uni\xE3"
    "o da Vit\xF3"
    "ria",
    "s\xE3"
    "o Mateus do Sul",
    "Cerro Azul",
    "Lapa",
    "Curitiba",
    "Paranagu\xE1"
    "",
    "Rio Negro"};
// The fourth name shows how far an escape can reach: after \xE7 the letters a, b and a are all hex
// digits, so an unsplit literal would be read as 0xE7ABA and swallow the rest of the name.
const char* const kMicro22[] = {
    "S\xE3"
    "o Miguel do Oeste",
    "Chapec\xF3"
    "",
    "Xanxer\xEA"
    "",
    "Joa\xE7"
    "aba",
    "Conc\xF3"
    "rdia",
    "Canoinhas",
    "S\xE3"
    "o Bento do Sul",
    "Joinville",
    "Curitibanos",
    "Campos de Lages",
    "Rio do Sul",
    "Blumenau",
    "Itaja\xED"
    "",
    "Ituporanga",
    "Tijucas",
    "Florian\xF3"
    "polis",
    "Tabuleiro",
    "Tubar\xE3"
    "o",
    "Crici\xFA"
    "ma",
    "Ararangu\xE1"
    ""};
// Porto Alegre is code 26, so its area code is 23 * 128 + 26 = 2970 (0xB9A). Shifting that right
// by 7 gives 23 again, and the low 7 bits give 26, which is index 25 here.
const char* const kMicro23[] = {"Santa Rosa",
                                "Tr\xEA"
                                "s Passos",
                                "Fredrico Westphalen",
                                "Erechim",
                                "Sananduva",
                                "Cerro Largo",
                                "Santo \xC2"
                                "ngelo",
                                "Iju\xED"
                                "",
                                "Carazinho",
                                "Passo Fundo",
                                "Cruz Alta",
                                "N\xE3"
                                "o-Me-Toque",
                                "Soledade",
                                "Guapor\xE9"
                                "",
                                "Vacaria",
                                "Caxias do Sul",
                                "Santiago",
                                "Santa Maria",
                                "Restinga Seca",
                                "Santa Cruz do Sul",
                                "Lajeado-Estrela",
                                "Cachoeira do Sul",
                                "Montenegro",
                                "Gramado-Canela",
                                "S\xE3"
                                "o Je\xF4"
                                "nimo",
                                "Porto Alegre",
                                "Os\xF3"
                                "rio",
                                "Camaqu\xE3"
                                "",
                                "Campanha Ocidental",
                                "Campanha Central",
                                "Campanha meridiomal",
                                "Serras de Sudeste",
                                "Pelotas",
                                "Jaguar\xE3"
                                "o",
                                "Litoral Lagunar"};
// Eleven entries come from 14 literals, as three names are built from two pieces. Of those splits
// only the one in the sixth name is needed, where b and a after \xED would give 0xEDBA.
const char* const kMicro24[] = {"Baixo Pantanal",
                                "Aquidauana",
                                "Alto Taquari",
                                "Calpo Grande",
                                "Cassil\xE3"
                                "ndia",
                                "Parana\xED"
                                "ba",
                                "Tr\xEA"
                                "s Lagoas",
                                "Nova Andradina",
                                "Bodoquena",
                                "Dourados",
                                "Iguatemi"};
// One region id, 5, covers all 22 codes of this state, so unlike kMicro13 the order here affects
// names only. The split in the third name keeps d and e out of the escape, which would otherwise
// become 0xEDDE.
const char* const kMicro25[] = {
    "Aripuan\xE3"
    "",
    "Alta Floresta",
    "Col\xED"
    "der",
    "Parecis",
    "Arinos",
    "Alto Teles Pires",
    "Sinop",
    "Paranatinga",
    "Norte Araguaia",
    "Canarana",
    "M\xE9"
    "dio Araguaia",
    "Alto Guapor\xE9"
    "",
    "Tangar\xE1"
    " da Serra",
    "Jauru",
    "Alto Paraguai",
    "Ros\xE1"
    "rio Oeste",
    "Cuiab\xE1"
    "",
    "Alto Pantanal",
    "Primavera do Leste",
    "Tesouro",
    "Rondon\xF3"
    "polis",
    "Alto Araguaia"};
// Without its split the third name would lose the a to the escape, read as 0xE7A. Eighteen names
// is also the length of kMicro19, so equal counts do not show that a row points at the right
// table.
const char* const kMicro26[] = {
    "S\xE3"
    "o Miguel do Araguaia",
    "Rio Vermelho",
    "Aragar\xE7"
    "as",
    "Porangatu",
    "Chapada dos Veadeiros",
    "Ceres",
    "An\xE1"
    "polis",
    "Ipor\xE1"
    "",
    "Anicuns",
    "Goi\xE2"
    "nia",
    "V\xE3"
    "o do Paran\xE3"
    "",
    "Entorno de Bras\xED"
    "lia",
    "Sudoeste de Goi\xE1"
    "s",
    "Vale do Rio dis Bois",
    "Meia Ponte",
    "Pires do Rio",
    "Catal\xE3"
    "o",
    "Quirin\xF3"
    "polis"};
// With a single entry, 1 is the only valid micro-region code, and 27 * 128 + 1 = 3457 (0xD81) is
// the only area code that leads to a name. It is still an array, so this state is read through the
// same pointer and count as the others.
const char* const kMicro27[] = {
    "Bras\xED"
    "lia"};
}  // namespace

// State code s is row s - 1. A pointer does not carry the length of its table, so each count is
// written by hand and must equal the number of entries there and the matching element of
// g_BrMicroRegionCount; too large a count lets readers run past the table. Namespace-scope const
// objects are local to their file by default, and the extern declarations in the included header
// are what make the four g_ arrays visible to other files.
const ISDBT_BR_STATE g_BrStateTable[kBrStateCount] = {
    {"Rond\xF4"
     "nia",
     kMicro1, 8},
    {"Acre", kMicro2, 5},
    {"Amazonas", kMicro3, 13},
    {"Roraima", kMicro4, 4},
    {"Par\xE1"
     "",
     kMicro5, 22},
    {"Amap\xE1"
     "",
     kMicro6, 4},
    {"Tocantins", kMicro7, 8},
    {"Maranh\xE3"
     "o",
     kMicro8, 21},
    {"Piau\xED"
     "",
     kMicro9, 15},
    {"Cear\xE1"
     "",
     kMicro10, 33},
    {"Rio Grande do Norte", kMicro11, 19},
    {"Para\xED"
     "ba",
     kMicro12, 23},
    {"Pernambuco", kMicro13, 19},
    {"Sergipe", kMicro14, 13},
    {"Alagoas", kMicro15, 13},
    {"Bahia", kMicro16, 32},
    {"Minas Gerais", kMicro17, 66},
    {"Esp\xED"
     "rito Santo",
     kMicro18, 13},
    {"Rio de Janeiro", kMicro19, 18},
    {"S\xE3"
     "o Paulo",
     kMicro20, 63},
    {"Paran\xE1"
     "",
     kMicro21, 39},
    {"Santa Catarina", kMicro22, 20},
    {"Rio Grande do Sul", kMicro23, 35},
    {"Mato Grosso do Sul", kMicro24, 11},
    {"Mato Grosso", kMicro25, 22},
    {"Goi\xE1"
     "s",
     kMicro26, 18},
    {"Distrito Federal", kMicro27, 1},
};

// Repeats the count of each g_BrStateTable row in the same order. ISDBT_BR_GetMicroRegionCount
// indexes it from zero, so index 16 gives 66, the count for state code 17. The bound is fixed: one
// value too few would compile and leave the last element 0.
const uint8_t g_BrMicroRegionCount[kBrStateCount] = {8,  5,  13, 4,  22, 4,  8,  21, 15,
                                                     33, 19, 23, 19, 13, 13, 32, 66, 13,
                                                     18, 63, 39, 20, 35, 11, 22, 18, 1};

// Indexed by state code minus one: code 2 gives 6, codes 24 and 25 give 5. The 0 at index 12 is
// state 13, for which ISDBT_BR_GetStateRegionID turns to g_BrPernambucoRegionID before it reads
// this array. A 0 from that function therefore means a state code outside 1 to 27.
const uint8_t g_BrStateRegionID[kBrStateCount] = {
    4, 6, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2,
    2, 2, 3, 3, 3, 3, 3, 3, 3, 5, 5, 3, 3};  // 0: by micro-region

// Indexed by micro-region code minus one, for state 13 only. Area code 0x684 is code 4, index 3,
// and gives 2. Codes outside 1 to 19 do not reach the array, as the lookup answers 1 for them;
// 0x680, with code 0, is such a case.
const uint8_t g_BrPernambucoRegionID[19] = {1, 1, 1, 2, 1, 1, 1, 2, 1, 1,
                                            2, 1, 1, 2, 1, 1, 2, 1, 1};
