/*
 * Builds a table of text samples in many languages and encodings, each paired with the text its
 * bytes decode to. The raw material is a constant table of languages, each row holding its legacy
 * code pages, its paragraphs and one sentence rich in special punctuation. The public function
 * walks that table, assembles three lengths of text per language, and encodes each length in the
 * row's code pages and in five Unicode forms. The expected text is obtained by decoding the
 * encoded bytes again, so a character that a code page cannot hold does not make a sample
 * contradict itself. The table is built once and only read, so repeated calls work from the same
 * material.
 */
#include "encoded_samples.h"

#include "encoded_text.h"

#include <QStringList>

namespace zev::test {

namespace {

// A report to the staff in the language: its paragraphs, and a sentence with the quotes, dashes and currency
// signs the language writes, which Windows code pages have and most others lack.
struct LanguageText {
    // Copied into each sample as its language label through fromLatin1, so the name has to stay
    // within Latin-1. It also keeps rows apart where the code pages cannot: Russian and Bulgarian
    // both list WINDOWS-1251, and the two Chinese rows differ by the label "Chinese
    // (traditional)".
    const char* language;
    // Each name is used twice, as the encoding passed to the conversion calls and as the label of
    // the sample. Two spellings have a special meaning further down: a name that ends in "+BOM"
    // gets a byte order mark, and one that starts with "UTF-" is never reported as single-byte.
    // The Unicode forms are appended for every language later, so listing them here would produce
    // duplicates.
    std::vector<const char*> codePages; // iconv's names
    // One flag covers the whole row, so single-byte and multi-byte code pages cannot be mixed in
    // one row. It is true for the alphabetic languages and Thai, and false for the Chinese,
    // Japanese and Korean rows, whose encodings spend more than one byte on an ideograph or a
    // Hangul syllable. It describes the code pages alone; the Unicode forms are excluded where the
    // samples are made.
    bool singleByte;
    // At least two entries are required, because the element at index 0 becomes the shortest
    // sample and the one at index 1 receives the typography sentence. The rows hold five each. The
    // pointers refer to string literals, which live as long as the program, so nothing here owns
    // or frees memory.
    std::vector<const char16_t*> paragraphs;
    // Kept apart from the paragraphs so that the shortest sample stays free of these signs while
    // the two longer ones contain them. The Russian sentence shows the effect: its « » and — exist
    // in WINDOWS-1251 but not in ISO-8859-5, so the two code pages yield different decoded texts
    // from the same words.
    const char16_t* typography;
};

// Gives access to the one shared table. Wrapping it in a function delays its construction until
// the first call, so it does not depend on the order in which global objects of different source
// files are initialised.
const std::vector<LanguageText>& languageTexts()
{
    // A function-local static is constructed once, even if several threads make the first call
    // together. When editing a row, mind the commas: adjacent literals without a comma are joined
    // into one paragraph, so the four pieces of the second Russian paragraph are a single element.
    // The joined pieces get no space between them, which is why the space is written inside a
    // literal where the language needs one; the Chinese and Japanese pieces have none because a
    // break there falls inside running text.
    static const std::vector<LanguageText> texts = {
        { "Russian", { "WINDOWS-1251", "KOI8-R", "IBM866", "ISO-8859-5" }, true,
            {
                u"Отчёт о работе отдела за третий квартал подготовлен для общего собрания сотрудников.",
                u"В этом году мы завершили перевод всех документов в новую систему хранения, и теперь сотрудники "
                u"находят нужные файлы за несколько секунд, а не за полчаса, как раньше. Бюджет проекта составил "
                u"двенадцать миллионов рублей, что на пять процентов меньше запланированного. Основные расходы "
                u"пришлись на покупку серверов и обучение персонала.",
                u"Следующим шагом станет подключение филиалов в Новосибирске и Екатеринбурге. Руководители "
                u"филиалов уже получили инструкции и списки ответственных лиц. Мы просим всех сотрудников до "
                u"конца месяца проверить свои папки, удалить устаревшие копии и сообщить о файлах, которые не "
                u"открываются.",
                u"Отдельно хочется поблагодарить группу технической поддержки, которая работала по выходным, "
                u"чтобы переход прошёл без остановки работы. Жалоб от клиентов за это время не поступало, а "
                u"скорость обработки заявок выросла почти вдвое.",
                u"В заключение напоминаем, что следующее собрание состоится в пятницу в десять часов утра в "
                u"большом зале на втором этаже. Просьба не опаздывать и взять с собой ноутбуки.",
            },
            u"Проект назывался «Архив», а его стоимость — 12 млн рублей." },
        { "Bulgarian", { "WINDOWS-1251", "ISO-8859-5" }, true,
            {
                u"Докладът за дейността на отдела през третото тримесечие е подготвен за общото събрание на "
                u"служителите.",
                u"Тази година завършихме прехвърлянето на всички документи в новата система за съхранение и сега "
                u"служителите намират нужните файлове за няколко секунди вместо за половин час, както преди. "
                u"Бюджетът на проекта беше дванадесет милиона лева, с пет процента по-малко от планираното. "
                u"Основните разходи бяха за закупуване на сървъри и обучение на персонала.",
                u"Следващата стъпка е свързването на клоновете в Пловдив и Варна. Ръководителите на клоновете "
                u"вече получиха указания и списъци на отговорните лица. Молим всички служители до края на месеца "
                u"да прегледат папките си, да изтрият остарелите копия и да съобщят за файловете, които не се "
                u"отварят.",
                u"Специално благодарим на екипа за техническа поддръжка, който работи през почивните дни, за да "
                u"стане преходът без прекъсване на работата. През това време не постъпиха оплаквания от клиенти, "
                u"а скоростта на обработка на заявките почти се удвои.",
                u"Следващата среща ще се проведе в петък в десет часа сутринта в голямата зала на втория етаж. "
                u"Моля, бъдете точни и носете лаптопите си.",
            },
            u"Проектът се казваше „Архив“, а цената му – 12 млн. лева." },
        { "Greek", { "WINDOWS-1253", "ISO-8859-7" }, true,
            {
                u"Η έκθεση του τμήματος για το τρίτο τρίμηνο ετοιμάστηκε για τη γενική συνέλευση των εργαζομένων.",
                u"Φέτος ολοκληρώσαμε τη μεταφορά όλων των εγγράφων στο νέο σύστημα αποθήκευσης, και τώρα οι "
                u"υπάλληλοι βρίσκουν τα αρχεία που χρειάζονται μέσα σε λίγα δευτερόλεπτα αντί για μισή ώρα. Ο "
                u"προϋπολογισμός του έργου ήταν δώδεκα εκατομμύρια ευρώ, πέντε τοις εκατό λιγότερα από όσα είχαν "
                u"προβλεφθεί. Τα κύρια έξοδα αφορούσαν την αγορά διακομιστών και την εκπαίδευση του προσωπικού.",
                u"Το επόμενο βήμα είναι η σύνδεση των υποκαταστημάτων στη Θεσσαλονίκη και στην Πάτρα. Οι "
                u"διευθυντές έχουν ήδη λάβει οδηγίες και καταλόγους υπευθύνων. Παρακαλούμε όλους να ελέγξουν τους "
                u"φακέλους τους μέχρι το τέλος του μήνα και να διαγράψουν τα παλιά αντίγραφα.",
                u"Θέλουμε επίσης να ευχαριστήσουμε την ομάδα τεχνικής υποστήριξης, που δούλεψε τα Σαββατοκύριακα "
                u"ώστε η μετάβαση να γίνει χωρίς διακοπή της εργασίας. Δεν υπήρξαν παράπονα από πελάτες και η "
                u"ταχύτητα εξυπηρέτησης σχεδόν διπλασιάστηκε.",
                u"Η επόμενη συνάντηση θα γίνει την Παρασκευή στις δέκα το πρωί στη μεγάλη αίθουσα του δεύτερου "
                u"ορόφου. Παρακαλούμε να είστε στην ώρα σας και να φέρετε τους φορητούς υπολογιστές σας.",
            },
            u"Το έργο ονομαζόταν «Αρχείο» και κόστισε 12 εκατ. € – λιγότερα από το αναμενόμενο." },
        { "Thai", { "TIS-620" }, true,
            {
                u"รายงานผลการดำเนินงานของแผนกในไตรมาสที่สามจัดทำขึ้นสำหรับการประชุมพนักงานทั้งหมด",
                u"ในปีนี้เราได้ย้ายเอกสารทั้งหมดไปยังระบบจัดเก็บใหม่เรียบร้อยแล้ว "
                u"และตอนนี้พนักงานสามารถค้นหาไฟล์ที่ต้องการได้ภายในไม่กี่วินาที "
                u"แทนที่จะใช้เวลาครึ่งชั่วโมงเหมือนเมื่อก่อน งบประมาณของโครงการอยู่ที่สิบสองล้านบาท "
                u"ซึ่งน้อยกว่าที่วางแผนไว้ห้าเปอร์เซ็นต์ "
                u"ค่าใช้จ่ายหลักคือการซื้อเครื่องแม่ข่ายและการฝึกอบรมพนักงาน",
                u"ขั้นตอนต่อไปคือการเชื่อมต่อสาขาที่เชียงใหม่และขอนแก่น "
                u"ผู้จัดการสาขาได้รับคำแนะนำและรายชื่อผู้รับผิดชอบแล้ว "
                u"เราขอให้พนักงานทุกคนตรวจสอบโฟลเดอร์ของตนเองภายในสิ้นเดือนนี้ ลบสำเนาที่ล้าสมัย "
                u"และแจ้งเรื่องไฟล์ที่เปิดไม่ได้",
                u"เราขอขอบคุณทีมสนับสนุนด้านเทคนิคที่ทำงานในวันหยุดสุดสัปดาห์ "
                u"เพื่อให้การเปลี่ยนระบบเป็นไปโดยไม่ต้องหยุดงาน ไม่มีข้อร้องเรียนจากลูกค้าในช่วงเวลานี้ "
                u"และความเร็วในการดำเนินการคำขอเพิ่มขึ้นเกือบสองเท่า",
                u"การประชุมครั้งต่อไปจะจัดขึ้นในวันศุกร์เวลาสิบโมงเช้าที่ห้องประชุมใหญ่ชั้นสอง "
                u"กรุณามาตรงเวลาและนำคอมพิวเตอร์พกพามาด้วย",
            },
            u"โครงการนี้ชื่อว่า “คลังเอกสาร” – ใช้งบประมาณ 12 ล้านบาท" },
        { "Hebrew", { "WINDOWS-1255", "ISO-8859-8" }, true,
            {
                u"דוח הפעילות של המחלקה לרבעון השלישי הוכן עבור האסיפה הכללית של העובדים.",
                u"השנה השלמנו את העברת כל המסמכים למערכת האחסון החדשה, ועכשיו העובדים מוצאים את הקבצים שהם צריכים "
                u"תוך שניות ספורות במקום חצי שעה כמו בעבר. תקציב הפרויקט עמד על שנים עשר מיליון שקלים, חמישה "
                u"אחוזים פחות מהמתוכנן. ההוצאות העיקריות היו רכישת שרתים והדרכת הצוות.",
                u"השלב הבא הוא חיבור הסניפים בחיפה ובבאר שבע. מנהלי הסניפים כבר קיבלו הוראות ורשימות של אנשי קשר "
                u"אחראים. אנו מבקשים מכל העובדים לבדוק את התיקיות שלהם עד סוף החודש, למחוק עותקים ישנים ולדווח על "
                u"קבצים שאינם נפתחים.",
                u"ברצוננו להודות לצוות התמיכה הטכנית, שעבד בסופי השבוע כדי שהמעבר יעבור בלי להפסיק את העבודה. לא "
                u"התקבלו תלונות מלקוחות בתקופה הזו, ומהירות הטיפול בפניות כמעט הוכפלה.",
                u"הפגישה הבאה תתקיים ביום שישי בשעה עשר בבוקר באולם הגדול בקומה השנייה. נא להגיע בזמן ולהביא את "
                u"המחשבים הניידים.",
            },
            u"הפרויקט נקרא ”ארכיון” – ועלה 12 מיליון ₪." },
        { "Arabic", { "WINDOWS-1256" }, true,
            {
                u"أعد تقرير عمل القسم للربع الثالث من أجل الاجتماع العام للموظفين.",
                u"أكملنا هذا العام نقل جميع الوثائق إلى نظام التخزين الجديد، والآن يجد الموظفون الملفات التي "
                u"يحتاجونها خلال ثوان معدودة بدلا من نصف ساعة كما كان في السابق. بلغت ميزانية المشروع اثني عشر "
                u"مليون ريال، أي أقل بخمسة في المائة مما كان مخططا له. وكانت النفقات الرئيسية لشراء الخوادم "
                u"وتدريب الموظفين.",
                u"الخطوة التالية هي ربط الفروع في جدة والدمام. وقد تلقى مديرو الفروع التعليمات وقوائم الأشخاص "
                u"المسؤولين. نطلب من جميع الموظفين مراجعة مجلداتهم قبل نهاية الشهر، وحذف النسخ القديمة، والإبلاغ "
                u"عن الملفات التي لا تفتح.",
                u"نود أن نشكر فريق الدعم الفني الذي عمل في عطلات نهاية الأسبوع حتى يتم الانتقال دون توقف العمل. "
                u"لم تصلنا أي شكاوى من العملاء خلال هذه الفترة، وتضاعفت سرعة معالجة الطلبات تقريبا.",
                u"سيعقد الاجتماع القادم يوم الجمعة في الساعة العاشرة صباحا في القاعة الكبرى في الطابق الثاني. "
                u"يرجى الحضور في الموعد وإحضار الحواسيب المحمولة.",
            },
            u"سمي المشروع «الأرشيف» – وبلغت تكلفته 12 مليون ريال." },
        { "Czech", { "WINDOWS-1250", "ISO-8859-2" }, true,
            {
                u"Zpráva o činnosti oddělení za třetí čtvrtletí byla připravena pro valnou hromadu zaměstnanců.",
                u"Letos jsme dokončili převod všech dokumentů do nového úložiště a zaměstnanci nyní najdou "
                u"potřebné soubory během několika sekund místo půl hodiny jako dříve. Rozpočet projektu činil "
                u"dvanáct milionů korun, což je o pět procent méně, než se plánovalo. Hlavní výdaje šly na nákup "
                u"serverů a školení pracovníků.",
                u"Dalším krokem bude připojení poboček v Brně a v Ostravě. Vedoucí poboček už dostali pokyny a "
                u"seznamy odpovědných osob. Žádáme všechny zaměstnance, aby do konce měsíce zkontrolovali své "
                u"složky, smazali zastaralé kopie a nahlásili soubory, které nejdou otevřít.",
                u"Zvlášť děkujeme týmu technické podpory, který pracoval o víkendech, aby přechod proběhl bez "
                u"přerušení práce. Za tu dobu nepřišla žádná stížnost od zákazníků a rychlost vyřizování "
                u"požadavků vzrostla téměř na dvojnásobek.",
                u"Příští schůze se koná v pátek v deset hodin dopoledne ve velkém sále ve druhém patře. Prosíme, "
                u"přijďte včas a vezměte si s sebou notebooky.",
            },
            u"Projekt se jmenoval „Archiv“ – stál 12 milionů Kč, tj. asi 480 000 €." },
        { "Polish", { "WINDOWS-1250", "ISO-8859-2" }, true,
            {
                u"Sprawozdanie z działalności działu za trzeci kwartał zostało przygotowane na walne zgromadzenie "
                u"pracowników.",
                u"W tym roku zakończyliśmy przenoszenie wszystkich dokumentów do nowego systemu przechowywania i "
                u"teraz pracownicy znajdują potrzebne pliki w ciągu kilku sekund zamiast pół godziny jak "
                u"wcześniej. Budżet projektu wyniósł dwanaście milionów złotych, czyli o pięć procent mniej, niż "
                u"planowano. Główne wydatki przypadły na zakup serwerów i szkolenie personelu.",
                u"Kolejnym krokiem będzie podłączenie oddziałów w Gdańsku i we Wrocławiu. Kierownicy oddziałów "
                u"otrzymali już instrukcje i listy osób odpowiedzialnych. Prosimy wszystkich pracowników, aby do "
                u"końca miesiąca sprawdzili swoje foldery, usunęli nieaktualne kopie i zgłosili pliki, których "
                u"nie da się otworzyć.",
                u"Szczególnie dziękujemy zespołowi wsparcia technicznego, który pracował w weekendy, żeby "
                u"przejście odbyło się bez przerwy w pracy. W tym czasie nie wpłynęła żadna skarga od klientów, a "
                u"szybkość obsługi zgłoszeń wzrosła prawie dwukrotnie.",
                u"Następne zebranie odbędzie się w piątek o godzinie dziesiątej rano w dużej sali na drugim "
                u"piętrze. Prosimy o punktualność i zabranie ze sobą laptopów.",
            },
            u"Projekt nazywał się „Archiwum” – kosztował 12 mln zł, czyli około 2,8 mln €." },
        { "Hungarian", { "WINDOWS-1250", "ISO-8859-2" }, true,
            {
                u"Az osztály harmadik negyedéves tevékenységéről szóló jelentés a munkatársak közgyűlésére "
                u"készült.",
                u"Idén befejeztük az összes dokumentum átköltöztetését az új tárolórendszerbe, és a munkatársak "
                u"most néhány másodperc alatt megtalálják a szükséges fájlokat a korábbi fél óra helyett. A "
                u"projekt költségvetése tizenkét millió forint volt, öt százalékkal kevesebb a tervezettnél. A fő "
                u"kiadások a szerverek beszerzésére és a személyzet képzésére mentek el.",
                u"A következő lépés a debreceni és a győri fiókok bekapcsolása. A fiókvezetők már megkapták az "
                u"utasításokat és a felelősök listáit. Kérünk minden munkatársat, hogy a hónap végéig nézze át a "
                u"mappáit, törölje az elavult másolatokat, és jelezze azokat a fájlokat, amelyek nem nyílnak meg.",
                u"Külön köszönjük a műszaki támogató csapatnak, amely hétvégén is dolgozott, hogy az átállás a "
                u"munka leállása nélkül történjen meg. Ebben az időszakban nem érkezett panasz az ügyfelektől, és "
                u"a kérések feldolgozásának sebessége csaknem megduplázódott.",
                u"A következő megbeszélés pénteken délelőtt tíz órakor lesz a második emeleti nagyteremben. "
                u"Kérjük, érkezzenek pontosan, és hozzák magukkal a laptopjukat.",
            },
            u"A projekt neve „Archívum” volt – 12 millió forintba került, ez körülbelül 30 000 €." },
        { "French", { "WINDOWS-1252", "ISO-8859-1", "ISO-8859-15" }, true,
            {
                u"Le rapport d'activité du service pour le troisième trimestre a été préparé pour l'assemblée "
                u"générale du personnel.",
                u"Cette année, nous avons terminé le transfert de tous les documents vers le nouveau système de "
                u"stockage, et les employés trouvent désormais les fichiers dont ils ont besoin en quelques "
                u"secondes au lieu d'une demi-heure comme auparavant. Le budget du projet s'est élevé à douze "
                u"millions d'euros, soit cinq pour cent de moins que prévu. Les principales dépenses ont concerné "
                u"l'achat de serveurs et la formation du personnel.",
                u"La prochaine étape sera le raccordement des agences de Lyon et de Besançon. Les directeurs "
                u"d'agence ont déjà reçu les consignes et la liste des responsables. Nous demandons à chacun de "
                u"vérifier ses dossiers avant la fin du mois, de supprimer les copies périmées et de signaler les "
                u"fichiers qui ne s'ouvrent pas.",
                u"Nous remercions tout particulièrement l'équipe d'assistance technique, qui a travaillé le "
                u"week-end pour que la migration se fasse sans interruption du travail. Aucune plainte de client "
                u"n'a été reçue pendant cette période, et la rapidité du traitement des demandes a presque "
                u"doublé.",
                u"La prochaine réunion aura lieu vendredi à dix heures dans la grande salle du deuxième étage. "
                u"Merci d'être à l'heure et d'apporter vos ordinateurs portables.",
            },
            u"Le projet s’appelait « Archive » – il a coûté 12 millions €, et l’œuvre n’est pas finie." },
        { "German", { "WINDOWS-1252", "ISO-8859-1", "ISO-8859-15" }, true,
            {
                u"Der Tätigkeitsbericht der Abteilung für das dritte Quartal wurde für die Betriebsversammlung "
                u"vorbereitet.",
                u"In diesem Jahr haben wir die Übertragung aller Dokumente in das neue Speichersystem "
                u"abgeschlossen, und die Mitarbeiter finden die benötigten Dateien jetzt in wenigen Sekunden "
                u"statt wie früher in einer halben Stunde. Das Budget des Projekts betrug zwölf Millionen Euro "
                u"und lag damit fünf Prozent unter der Planung. Die größten Ausgaben entfielen auf den Kauf von "
                u"Servern und die Schulung des Personals.",
                u"Der nächste Schritt ist die Anbindung der Niederlassungen in München und Düsseldorf. Die Leiter "
                u"der Niederlassungen haben bereits Anweisungen und Listen der Verantwortlichen erhalten. Wir "
                u"bitten alle Mitarbeiter, bis zum Monatsende ihre Ordner zu prüfen, veraltete Kopien zu löschen "
                u"und Dateien zu melden, die sich nicht öffnen lassen.",
                u"Besonders danken wir dem technischen Support, der an den Wochenenden gearbeitet hat, damit der "
                u"Umstieg ohne Unterbrechung der Arbeit gelingt. In dieser Zeit gingen keine Beschwerden von "
                u"Kunden ein, und die Bearbeitung der Anfragen wurde fast doppelt so schnell.",
                u"Die nächste Besprechung findet am Freitag um zehn Uhr im großen Saal im zweiten Stock statt. "
                u"Bitte seien Sie pünktlich und bringen Sie Ihre Laptops mit.",
            },
            u"Das Projekt hieß „Archiv“ – es kostete 12 Mio. €." },
        { "Spanish", { "WINDOWS-1252", "ISO-8859-1", "ISO-8859-15" }, true,
            {
                u"El informe de actividades del departamento para el tercer trimestre se preparó para la asamblea "
                u"general del personal.",
                u"Este año terminamos la migración de todos los documentos al nuevo sistema de almacenamiento, y "
                u"ahora los empleados encuentran los archivos que necesitan en pocos segundos en lugar de media "
                u"hora como antes. El presupuesto del proyecto fue de doce millones de euros, un cinco por ciento "
                u"menos de lo previsto. Los gastos principales correspondieron a la compra de servidores y a la "
                u"formación del personal.",
                u"El siguiente paso será la conexión de las sucursales de Málaga y La Coruña. Los directores de "
                u"sucursal ya recibieron las instrucciones y las listas de responsables. Pedimos a todos los "
                u"empleados que revisen sus carpetas antes de fin de mes, borren las copias obsoletas e informen "
                u"de los archivos que no se abren.",
                u"Agradecemos especialmente al equipo de soporte técnico, que trabajó los fines de semana para "
                u"que el cambio se hiciera sin interrumpir el trabajo. No se recibió ninguna queja de los "
                u"clientes durante este período, y la rapidez en la atención de las solicitudes casi se duplicó.",
                u"La próxima reunión será el viernes a las diez de la mañana en la sala grande del segundo piso. "
                u"Les rogamos puntualidad y que traigan sus ordenadores portátiles.",
            },
            u"El proyecto se llamaba «Archivo» – costó 12 millones de €." },
        { "Turkish", { "WINDOWS-1254" }, true,
            {
                u"Bölümün üçüncü çeyrek faaliyet raporu çalışanların genel toplantısı için hazırlandı.",
                u"Bu yıl tüm belgelerin yeni depolama sistemine taşınmasını tamamladık ve çalışanlar artık "
                u"ihtiyaç duydukları dosyaları eskiden olduğu gibi yarım saat yerine birkaç saniye içinde "
                u"buluyor. Projenin bütçesi on iki milyon lira oldu, bu da planlanandan yüzde beş daha az. "
                u"Başlıca harcamalar sunucu alımı ve personel eğitimi için yapıldı.",
                u"Bir sonraki adım İzmir ve Eskişehir şubelerinin bağlanması olacak. Şube müdürleri talimatları "
                u"ve sorumlu kişilerin listelerini şimdiden aldı. Tüm çalışanlardan ay sonuna kadar klasörlerini "
                u"gözden geçirmelerini, eski kopyaları silmelerini ve açılmayan dosyaları bildirmelerini rica "
                u"ediyoruz.",
                u"Geçişin işe ara vermeden gerçekleşmesi için hafta sonları çalışan teknik destek ekibine ayrıca "
                u"teşekkür ederiz. Bu süre içinde müşterilerden hiçbir şikâyet gelmedi ve taleplerin işlenme hızı "
                u"neredeyse iki katına çıktı.",
                u"Bir sonraki toplantı cuma günü sabah saat onda ikinci kattaki büyük salonda yapılacak. Lütfen "
                u"zamanında gelin ve dizüstü bilgisayarlarınızı yanınızda getirin.",
            },
            u"Projenin adı “Arşiv” idi – maliyeti 12 milyon TL oldu." },
        { "Lithuanian", { "WINDOWS-1257" }, true,
            {
                u"Skyriaus trečiojo ketvirčio veiklos ataskaita parengta visuotiniam darbuotojų susirinkimui.",
                u"Šiais metais baigėme perkelti visus dokumentus į naują saugojimo sistemą, ir dabar darbuotojai "
                u"reikalingus failus randa per kelias sekundes, o ne per pusvalandį kaip anksčiau. Projekto "
                u"biudžetas siekė dvylika milijonų eurų, tai yra penkiais procentais mažiau, nei buvo planuota. "
                u"Didžiausios išlaidos teko serverių pirkimui ir darbuotojų mokymui.",
                u"Kitas žingsnis bus Kauno ir Klaipėdos filialų prijungimas. Filialų vadovai jau gavo nurodymus "
                u"ir atsakingų asmenų sąrašus. Prašome visų darbuotojų iki mėnesio pabaigos peržiūrėti savo "
                u"aplankus, ištrinti pasenusias kopijas ir pranešti apie failus, kurie neatsidaro.",
                u"Ypač dėkojame techninės pagalbos komandai, kuri dirbo savaitgaliais, kad perėjimas vyktų "
                u"nenutraukiant darbo. Per šį laikotarpį negauta jokių klientų skundų, o užklausų apdorojimo "
                u"greitis padidėjo beveik dvigubai.",
                u"Kitas susitikimas vyks penktadienį dešimtą valandą ryto didžiojoje salėje antrame aukšte. "
                u"Prašome atvykti laiku ir pasiimti nešiojamuosius kompiuterius.",
            },
            u"Projektas vadinosi „Archyvas“ – jis kainavo 12 mln. €." },
        { "Latvian", { "WINDOWS-1257" }, true,
            {
                u"Nodaļas trešā ceturkšņa darbības pārskats sagatavots darbinieku kopsapulcei.",
                u"Šogad mēs pabeidzām visu dokumentu pārvietošanu uz jauno glabāšanas sistēmu, un tagad "
                u"darbinieki vajadzīgos failus atrod dažās sekundēs, nevis pusstundā kā agrāk. Projekta budžets "
                u"bija divpadsmit miljoni eiro, tas ir, par pieciem procentiem mazāk, nekā plānots. Galvenie "
                u"izdevumi bija serveru iegāde un darbinieku apmācība.",
                u"Nākamais solis būs Daugavpils un Liepājas filiāļu pieslēgšana. Filiāļu vadītāji jau ir saņēmuši "
                u"norādījumus un atbildīgo personu sarakstus. Lūdzam visus darbiniekus līdz mēneša beigām "
                u"pārskatīt savas mapes, izdzēst novecojušās kopijas un ziņot par failiem, kas neatveras.",
                u"Īpaši pateicamies tehniskā atbalsta komandai, kas strādāja brīvdienās, lai pāreja notiktu bez "
                u"darba pārtraukuma. Šajā laikā netika saņemta neviena klientu sūdzība, un pieprasījumu apstrādes "
                u"ātrums pieauga gandrīz divas reizes.",
                u"Nākamā sanāksme notiks piektdien desmitos no rīta lielajā zālē otrajā stāvā. Lūdzam ierasties "
                u"laikā un paņemt līdzi portatīvos datorus.",
            },
            u"Projekts saucās „Arhīvs” – tas maksāja 12 miljonus €." },
        { "Chinese", { "GB18030", "GBK", "ISO-2022-CN" }, false,
            {
                u"本季度销售报告已经完成，供全体员工大会审阅。",
                u"今年我们完成了所有文件向新存储系统的迁移，员工现在只需几秒钟就能找到所需的文件，而不是像以前那样花半"
                u"个小时。项目预算为一千二百万元，比计划少百分之五。主要支出用于购买服务器和培训员工。",
                u"下一步是连接成都和武汉的分公司。分公司经理已经收到了说明和负责人名单。请全体员工在月底前检查自己的文"
                u"件夹，删除过时的副本，并报告无法打开的文件。",
                u"特别感谢技术支持团队，他们在周末加班，使迁移工作没有中断正常业务。在此期间没有收到客户的投诉，请求的"
                u"处理速度几乎提高了一倍。",
                u"下次会议将于星期五上午十点在二楼大会议室举行。请准时参加并携带笔记本电脑。",
            },
            u"这个项目名叫“档案”，花费了一千二百万元。" },
        { "Chinese (traditional)", { "BIG5" }, false,
            {
                u"本季度銷售報告已經完成，供全體員工大會審閱。",
                u"今年我們完成了所有文件向新儲存系統的遷移，員工現在只需幾秒鐘就能找到所需的檔案，而不是像以前那樣花半"
                u"個小時。專案預算為一千二百萬元，比計畫少百分之五。主要支出用於購買伺服器和培訓員工。",
                u"下一步是連接台中和高雄的分公司。分公司經理已經收到了說明和負責人名單。請全體員工在月底前檢查自己的資"
                u"料夾，刪除過時的副本，並報告無法開啟的檔案。",
                u"特別感謝技術支援團隊，他們在週末加班，使遷移工作沒有中斷正常業務。在此期間沒有收到客戶的投訴，請求的"
                u"處理速度幾乎提高了一倍。",
                u"下次會議將於星期五上午十點在二樓大會議室舉行。請準時參加並攜帶筆記型電腦。",
            },
            u"這個專案名叫「檔案」——花費了一千二百萬元。" },
        { "Japanese", { "SHIFT_JIS", "EUC-JP", "ISO-2022-JP" }, false,
            {
                u"第三四半期の部門活動報告書を全社員集会のために作成しました。",
                u"今年はすべての文書を新しい保存システムへ移行し、社員は以前のように三十分かけることなく、数秒で必要な"
                u"ファイルを見つけられるようになりました。プロジェクトの予算は千二百万円で、計画より五パーセント少なく"
                u"済みました。主な支出はサーバーの購入と社員の研修です。",
                u"次の段階は大阪と福岡の支店の接続です。支店長にはすでに指示と担当者の一覧を送りました。月末までに各自"
                u"のフォルダーを確認し、古い写しを削除して、開けないファイルを報告してください。",
                u"週末に作業して業務を止めずに移行を終えた技術サポートの皆さんに感謝します。この期間、お客様からの苦情"
                u"はなく、依頼の処理速度はほぼ二倍になりました。",
                u"次回の会議は金曜日の午前十時から二階の大会議室で行います。時間どおりに集まり、ノートパソコンを持参し"
                u"てください。",
            },
            u"このプロジェクトは「アーカイブ」と呼ばれ、費用は千二百万円でした。" },
        { "Korean", { "EUC-KR", "ISO-2022-KR" }, false,
            {
                u"3분기 부서 활동 보고서를 전체 직원 회의를 위해 준비했습니다.",
                u"올해 우리는 모든 문서를 새 저장 시스템으로 옮기는 작업을 마쳤고, 이제 직원들은 예전처럼"
                u" 30분을 들이지 않고 몇 초 만에 필요한 파일을 찾을 수 있습니다. 프로젝트 예산은 12"
                u"00만 원으로 계획보다 5퍼센트 적었습니다. 주요 지출은 서버 구입과 직원 교육이었습니다.",
                u"다음 단계는 부산과 대구 지점을 연결하는 것입니다. 지점장들은 이미 지침과 담당자 명단을 "
                u"받았습니다. 모든 직원은 월말까지 자신의 폴더를 점검하고 오래된 사본을 지우고 열리지 않는"
                u" 파일을 알려 주시기 바랍니다.",
                u"주말에도 일하며 업무 중단 없이 전환을 마친 기술 지원 팀에 특별히 감사드립니다. 이 기간"
                u" 동안 고객 불만은 없었고 요청 처리 속도는 거의 두 배가 되었습니다.",
                u"다음 회의는 금요일 오전 10시에 2층 대회의실에서 열립니다. 시간에 맞춰 오시고 노트북을"
                u" 가져오시기 바랍니다.",
            },
            u"이 프로젝트의 이름은 “보관소”였고 비용은 1200만 원이었습니다." },
    };
    // The reference stays valid until the program's statics are destroyed, so a caller may hold on
    // to it and to the pointers inside the rows. Being const, it forces a caller that wants to
    // extend a list, as the code below does with the code pages, to work on a copy.
    return texts;
}

} // namespace

// Returns the samples grouped by language, then by encoding, then by size. A language with n code
// pages contributes (n + 5) × 3 samples: Russian has four, so it gives 9 encodings and 27 samples,
// while Thai has one and gives 18. The whole list is rebuilt and converted again on each call, so
// a caller that needs it repeatedly does better to keep the result.
std::vector<EncodedSample> encodedSamples()
{
    // Holds values that own their data. The strings and byte arrays built in the loops below are
    // temporary, and each sample must outlive the pass that made it.
    std::vector<EncodedSample> samples;
    // Taken by reference because a row holds two vectors that would otherwise be copied for each
    // language. Adding a row to the table is enough to get its full set of samples; nothing below
    // names a particular language.
    for (const LanguageText& text : languageTexts()) {
        // A fresh list for each language, holding Qt copies of the literals. The second entry is
        // changed below, and that change must reach neither the shared table nor the next
        // language.
        QStringList paragraphs;
        // Called without a length, fromUtf16 reads up to the terminating zero, which each u""
        // literal has. A paragraph with an embedded zero character would be cut off there.
        for (const char16_t* paragraph : text.paragraphs)
            paragraphs << QString::fromUtf16(paragraph);
        // Index 1 must exist, which is the reason a row needs two paragraphs or more. The order
        // matters too: the sentence has to be added before the page is joined and the sizes are
        // listed, or neither longer sample would contain it. The first paragraph is left alone, so
        // the "line" sample of a language avoids the quotes, dashes and currency signs that strain
        // the older code pages.
        paragraphs[1] += QLatin1Char(' ') + QString::fromUtf16(text.typography);
        // Puts an empty line between paragraphs and ends with a single newline. With five
        // paragraphs that makes four gaps of two newlines plus the final one, nine newlines in
        // total.
        const QString whole = paragraphs.join(QStringLiteral("\n\n")) + QLatin1Char('\n');
        // Three lengths of the same language, so that a result can be compared across short and
        // long input. The "page" repeats the whole text; the extra newline between the copies
        // completes the one that ends the first copy, so the seam looks like any other paragraph
        // gap. For five paragraphs this gives 9 + 1 + 9 = 19 newlines. The texts are still Unicode
        // here and are built once per language, then encoded anew for each encoding below.
        const std::pair<const char*, QString> sizes[] = {
            { "line", paragraphs[0] + QLatin1Char('\n') },
            { "paragraph", paragraphs[1] + QLatin1Char('\n') },
            { "page", whole + QLatin1Char('\n') + whole },
        };
        // A copy, because the Unicode names are about to be appended and the table's own list is
        // const and shared by later calls. Only pointers to literals are copied, not the names
        // themselves.
        std::vector<const char*> encodings = text.codePages;
        // Every language is also tried in these five forms, whatever its script. UTF-16 appears in
        // both byte orders and each order with and without a mark: with it, the first two bytes
        // state the order, and without it, the order can be told only from the text bytes
        // themselves. For Greek the list becomes WINDOWS-1253, ISO-8859-7 and then these five,
        // seven encodings in all.
        encodings.insert(encodings.end(), { "UTF-8", "UTF-16LE+BOM", "UTF-16BE+BOM", "UTF-16LE", "UTF-16BE" });
        // The code pages come first and the Unicode forms after them, in the order of the list
        // above. Everything computed at the top of this loop depends on the encoding alone and is
        // shared by the three sizes.
        for (const char* encoding : encodings) {
            // The full name, suffix included, is kept because it becomes the sample's label. This
            // keeps "UTF-16LE+BOM" and "UTF-16LE" distinguishable in the results although both are
            // converted under the same iconv name.
            const QByteArray name(encoding);
            // The "+BOM" suffix is a convention of this list and not part of an encoding name that
            // iconv knows. It says that the mark is to be put in front of the bytes by hand.
            const bool marked = name.endsWith("+BOM");
            // Removes the four characters of "+BOM", so "UTF-16LE+BOM" becomes "UTF-16LE". Passing
            // the suffix on would name an encoding that iconv does not have. Other names go
            // through unchanged.
            const QByteArray iconvName = marked ? name.chopped(4) : name;
            // The mark is U+FEFF written in the byte order of the text: FF FE for little-endian,
            // FE FF for big-endian. Testing for "LE" and treating the rest as big-endian is enough
            // because only the two UTF-16 names carry the suffix; a marked encoding of another
            // kind would need a case of its own here. An unmarked encoding gets an empty array, so
            // the concatenation below needs no special case. The marks contain no zero byte, which
            // matters because this constructor stops at the first one.
            const QByteArray mark = !marked ? QByteArray() : iconvName.endsWith("LE") ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
            // The row's flag speaks for its code pages only, so the Unicode names have to be ruled
            // out here. For Russian, KOI8-R gives true and UTF-8 gives false, since UTF-8 takes
            // two bytes for a Cyrillic letter. For Japanese the flag is false from the start, so
            // SHIFT_JIS and UTF-16LE both give false.
            const bool singleByte = text.singleByte && !name.startsWith("UTF-");
            // Binds by reference, so the page text is not copied for each encoding. The text stays
            // the original Unicode wording, which may differ from what the encoding is able to
            // represent.
            for (const auto& [size, words] : sizes) {
                // The //TRANSLIT suffix asks iconv to replace a character the target lacks with a
                // similar one where it can, instead of failing on it. The French sentence needs
                // this: ISO-8859-1 has neither € nor œ, while ISO-8859-15 has both but lacks the
                // curly apostrophe and the dash. The temporary QByteArray lives until the end of
                // the full expression, so the pointer from constData() stays valid for the whole
                // call.
                const QByteArray bytes = iconvEncode(words, QByteArray(iconvName + "//TRANSLIT").constData());
                // The expected text is decoded from the bytes, not taken from the words, because
                // transliteration may have changed them; comparing with the original would blame a
                // reader for characters the bytes no longer hold. Decoding uses the plain name,
                // without //TRANSLIT, and leaves out the mark, so the expected text does not start
                // with U+FEFF. The values are matched to the struct's fields by position. The
                // Chinese "line", 22 characters and a newline, takes 45 bytes in GBK, 67 in UTF-8,
                // 46 in UTF-16LE and 48 with the mark.
                samples.push_back({ QString::fromLatin1(name), QString::fromLatin1(text.language), QString::fromLatin1(size),
                    mark + bytes, iconvDecode(bytes, iconvName.constData()), singleByte });
            }
        }
    }
    // Returned by value, so the caller owns the samples and may change or reorder them without
    // affecting a later call. The local vector is moved or built in place, not copied.
    return samples;
}

} // namespace zev::test
