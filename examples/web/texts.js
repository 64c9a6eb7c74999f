// The example page's texts in French, Dutch, German and English, and the
// labels of the holder record. The service's own texts are matched in the
// library (ordivex.js), never here.

// The record's members, in the order the service writes them, with their labels.
export const FIELDS = [
  ["lastName", { fr: "Nom", nl: "Naam", de: "Name", en: "Last name" }],
  ["firstName", { fr: "Prénoms", nl: "Voornamen", de: "Vornamen", en: "First names" }],
  ["dateOfBirth", { fr: "Date de naissance", nl: "Geboortedatum", de: "Geburtsdatum",
                    en: "Date of birth" }],
  ["placeOfBirth", { fr: "Lieu de naissance", nl: "Geboorteplaats", de: "Geburtsort",
                     en: "Place of birth" }],
  ["gender", { fr: "Sexe", nl: "Geslacht", de: "Geschlecht", en: "Gender" }],
  ["nationality", { fr: "Nationalité", nl: "Nationaliteit", de: "Staatsangehörigkeit",
                    en: "Nationality" }],
  ["nationalNumber", { fr: "Numéro national", nl: "Rijksregisternummer",
                       de: "Nationalregisternummer", en: "National number" }],
  ["street", { fr: "Rue", nl: "Straat", de: "Straße", en: "Street" }],
  ["postalCode", { fr: "Code postal", nl: "Postcode", de: "Postleitzahl", en: "Postal code" }],
  ["locality", { fr: "Commune", nl: "Gemeente", de: "Gemeinde", en: "Municipality" }],
  ["cardNumber", { fr: "Numéro de carte", nl: "Kaartnummer", de: "Kartennummer",
                   en: "Card number" }],
  ["validityEnd", { fr: "Valable jusqu'au", nl: "Geldig tot", de: "Gültig bis",
                    en: "Valid until" }],
];
export const DATES = new Set(["dateOfBirth", "validityEnd"]);
export const GENDERS = {
  female: { fr: "féminin", nl: "vrouwelijk", de: "weiblich", en: "female" },
  male: { fr: "masculin", nl: "mannelijk", de: "männlich", en: "male" },
};

// The page's own texts, for the elements that carry data-text="<key>".
export const PAGE = {
  title: {
    fr: "ordivex — lecture de la carte d'identité",
    nl: "ordivex — de identiteitskaart lezen",
    de: "ordivex — den Personalausweis lesen",
    en: "ordivex — reading the identity card",
  },
  heading: {
    fr: "Lecture de la carte d'identité",
    nl: "De identiteitskaart lezen",
    de: "Den Personalausweis lesen",
    en: "Reading the identity card",
  },
  lookingForService: {
    fr: "Recherche du service ordivex…",
    nl: "De ordivex-dienst wordt gezocht…",
    de: "Der ordivex-Dienst wird gesucht…",
    en: "Looking for the ordivex service…",
  },
  read: { fr: "Lire la carte", nl: "Kaart lezen", de: "Karte lesen", en: "Read the card" },
  forget: {
    fr: "Oublier l'appairage",
    nl: "Koppeling vergeten",
    de: "Kopplung vergessen",
    en: "Forget the pairing",
  },
  holder: {
    fr: "Titulaire de la carte",
    nl: "Houder van de kaart",
    de: "Karteninhaber",
    en: "Card holder",
  },
  photo: {
    fr: "Photo du titulaire",
    nl: "Foto van de houder",
    de: "Foto des Inhabers",
    en: "Holder's photo",
  },
  noPhoto: {
    fr: "Photo non disponible",
    nl: "Geen foto beschikbaar",
    de: "Kein Foto verfügbar",
    en: "No photo",
  },
  clear: { fr: "Effacer", nl: "Wissen", de: "Löschen", en: "Clear" },
  pairThis: {
    fr: "Appairer cette page",
    nl: "Deze pagina koppelen",
    de: "Diese Seite koppeln",
    en: "Pair this page",
  },
  pairAgain: {
    fr: "Appairer à nouveau",
    nl: "Opnieuw koppelen",
    de: "Erneut koppeln",
    en: "Pair again",
  },
  paired: {
    fr: "Cette page est appairée.",
    nl: "Deze pagina is gekoppeld.",
    de: "Diese Seite ist gekoppelt.",
    en: "This page is paired.",
  },
  notPaired: {
    fr: "Cette page n'est pas appairée.",
    nl: "Deze pagina is niet gekoppeld.",
    de: "Diese Seite ist nicht gekoppelt.",
    en: "This page is not paired.",
  },
  serviceUnreachable: {
    fr: "Service ordivex injoignable.",
    nl: "De ordivex-dienst is niet bereikbaar.",
    de: "Der ordivex-Dienst ist nicht erreichbar.",
    en: "ordivex service unreachable.",
  },
  permissionPending: {
    fr: "Service ordivex pas encore contacté : le navigateur doit d'abord l'autoriser.",
    nl: "De ordivex-dienst is nog niet gecontacteerd: de browser moet dit eerst toestaan.",
    de: "Der ordivex-Dienst wurde noch nicht kontaktiert: Der Browser muss es zuerst erlauben.",
    en: "ordivex service not contacted yet: the browser must allow it first.",
  },
  serviceBlocked: {
    fr: "Accès au service ordivex bloqué par le navigateur.",
    nl: "De browser blokkeert de toegang tot de ordivex-dienst.",
    de: "Der Browser blockiert den Zugriff auf den ordivex-Dienst.",
    en: "The browser blocks access to the ordivex service.",
  },
  // The service's version goes where "%v" is.
  serviceRunning: {
    fr: "Service ordivex %v en marche.",
    nl: "ordivex-dienst %v actief.",
    de: "ordivex-Dienst %v läuft.",
    en: "ordivex service %v running.",
  },
  serviceRunningNoPairing: {
    fr: "Service ordivex %v en marche (mode développement : sans appairage).",
    nl: "ordivex-dienst %v actief (ontwikkelmodus: zonder koppeling).",
    de: "ordivex-Dienst %v läuft (Entwicklungsmodus: ohne Kopplung).",
    en: "ordivex service %v running (development mode: no pairing).",
  },
};

// What the person at the desk reads. The dialog's buttons are named as the
// service shows them, in the computer's language.
export const TEXTS = {
  // Nothing answered where plain http was possible too: not running.
  unreachable: {
    fr: "Le service ordivex ne répond pas : vérifiez qu'il est démarré sur cet ordinateur (la " +
        "commande « ordivex doctor » le dit), puis réessayez. Si cela persiste, appelez le " +
        "support informatique.",
    nl: "De ordivex-dienst antwoordt niet: controleer of hij op deze computer draait (de " +
        "opdracht \"ordivex doctor\" zegt het) en probeer het opnieuw. Blijft het probleem, bel " +
        "dan de informaticaondersteuning.",
    de: "Der ordivex-Dienst antwortet nicht: Prüfen Sie, ob er auf diesem Computer läuft (der " +
        "Befehl „ordivex doctor“ sagt es), und versuchen Sie es erneut. Bleibt das Problem, " +
        "rufen Sie den IT-Support an.",
    en: "The ordivex service does not answer: check that it runs on this computer (the command " +
        "\"ordivex doctor\" tells), then try again. If this goes on, call IT support.",
  },
  // https failed where plain http is blocked (Safari): the certificate, or
  // the service not running; the browser does not say which.
  certificateUntrusted: {
    fr: "Ce navigateur ne joint ordivex qu'en https : le certificat du service n'est pas " +
        "approuvé sur cet ordinateur, ou le service n'est pas démarré. Lancez « ordivex doctor » " +
        "(ou « ordivex install » pour approuver le certificat), puis rechargez la page. Si cela " +
        "persiste, appelez le support informatique.",
    nl: "Deze browser bereikt ordivex alleen via https: het certificaat van de dienst wordt op " +
        "deze computer niet vertrouwd, of de dienst draait niet. Voer \"ordivex doctor\" uit (of " +
        "\"ordivex install\" om het certificaat te vertrouwen) en herlaad de pagina. Blijft het " +
        "probleem, bel dan de informaticaondersteuning.",
    de: "Dieser Browser erreicht ordivex nur über https: Das Zertifikat des Dienstes ist auf " +
        "diesem Computer nicht vertrauenswürdig, oder der Dienst läuft nicht. Führen Sie " +
        "„ordivex doctor“ aus (oder „ordivex install“, um dem Zertifikat zu vertrauen) und laden " +
        "Sie die Seite neu. Bleibt das Problem, rufen Sie den IT-Support an.",
    en: "This browser reaches ordivex over https only: the service's certificate is not trusted " +
        "on this computer, or the service is not running. Run \"ordivex doctor\" (or \"ordivex " +
        "install\" to trust the certificate), then reload the page. If this goes on, call IT " +
        "support.",
  },
  // The browser's permission for apps on this computer (loopback-network).
  permissionFirst: {
    fr: "Cliquez sur « Lire la carte » : le navigateur vous demandera d'autoriser cette page à " +
        "accéder aux applications de cet ordinateur. Acceptez, pour que la page puisse joindre " +
        "ordivex.",
    nl: "Klik op \"Kaart lezen\": de browser zal u vragen deze pagina toegang te geven tot de " +
        "apps op deze computer. Sta dit toe, zodat de pagina ordivex kan bereiken.",
    de: "Klicken Sie auf „Karte lesen“: Der Browser wird Sie fragen, ob diese Seite auf die Apps " +
        "dieses Computers zugreifen darf. Erlauben Sie es, damit die Seite ordivex erreicht.",
    en: "Click \"Read the card\": the browser will ask you to allow this page to access the " +
        "apps on this computer. Allow it, so that the page can reach ordivex.",
  },
  permissionAsking: {
    fr: "Le navigateur vous demande d'autoriser l'accès aux applications de cet ordinateur : " +
        "choisissez « Autoriser ».",
    nl: "De browser vraagt u toegang te geven tot de apps op deze computer: kies \"Toestaan\".",
    de: "Der Browser fragt, ob der Zugriff auf die Apps dieses Computers erlaubt wird: Wählen " +
        "Sie „Zulassen“.",
    en: "The browser asks you to allow access to the apps on this computer: choose \"Allow\".",
  },
  blocked: {
    fr: "Le navigateur bloque l'accès de cette page aux applications de cet ordinateur, dont " +
        "ordivex. Pour l'autoriser : cliquez sur l'icône à gauche de l'adresse de la page, " +
        "ouvrez les paramètres du site, autorisez l'accès aux applications de cet appareil " +
        "(« Applications sur cet appareil » ou « Réseau local »), puis rechargez la page.",
    nl: "De browser blokkeert de toegang van deze pagina tot de apps op deze computer, " +
        "waaronder ordivex. Om dit toe te staan: klik op het pictogram links van het adres van " +
        "de pagina, open de site-instellingen, sta de toegang tot apps op dit apparaat toe " +
        "(\"Apps op dit apparaat\" of \"Lokaal netwerk\") en herlaad de pagina.",
    de: "Der Browser blockiert den Zugriff dieser Seite auf die Apps dieses Computers, darunter " +
        "ordivex. Zum Erlauben: Klicken Sie auf das Symbol links neben der Adresse der Seite, " +
        "öffnen Sie die Website-Einstellungen, erlauben Sie den Zugriff auf Apps auf diesem " +
        "Gerät („Apps auf diesem Gerät“ oder „Lokales Netzwerk“) und laden Sie die Seite neu.",
    en: "The browser blocks this page's access to the apps on this computer, ordivex among " +
        "them. To allow it: click the icon left of the page's address, open the site settings, " +
        "allow access to apps on this device (\"Apps on this device\" or \"Local network\"), " +
        "then reload the page.",
  },
  // The browser's prompt closed without an answer (its state is still
  // "prompt"): a click asks again.
  dismissed: {
    fr: "Le navigateur a demandé d'autoriser l'accès aux applications de cet ordinateur, sans " +
        "réponse : cliquez à nouveau sur « Lire la carte » et choisissez « Autoriser » dans sa " +
        "demande.",
    nl: "De browser vroeg toegang tot de apps op deze computer, zonder antwoord: klik opnieuw op " +
        "\"Kaart lezen\" en kies \"Toestaan\" in zijn vraag.",
    de: "Der Browser hat gefragt, ob der Zugriff auf die Apps dieses Computers erlaubt wird, " +
        "ohne Antwort: Klicken Sie erneut auf „Karte lesen“ und wählen Sie „Zulassen“.",
    en: "The browser asked to allow access to the apps on this computer and got no answer: " +
        "click \"Read the card\" again and choose \"Allow\" when it asks.",
  },
  pairing: {
    fr: "Confirmez l'appairage dans la fenêtre ouverte par ordivex (bouton « Autoriser »)… " +
        "Vous ne la voyez pas ? Elle peut s'ouvrir derrière le navigateur : regardez dans la " +
        "barre des tâches (ou le Dock).",
    nl: "Bevestig de koppeling in het venster dat ordivex opende (knop \"Toestaan\")… Ziet u " +
        "het niet? Het kan achter de browser openen: kijk in de taakbalk (of het Dock).",
    de: "Bestätigen Sie die Kopplung im Fenster, das ordivex geöffnet hat (Schaltfläche " +
        "„Erlauben“)… Sie sehen es nicht? Es kann sich hinter dem Browser öffnen: Schauen Sie " +
        "in die Taskleiste (oder das Dock).",
    en: "Confirm the pairing in the window that ordivex opened (button \"Allow\")… Can't see " +
        "it? It may open behind the browser: look in the taskbar (or the Dock).",
  },
  pairingFirst: {
    fr: "Cette page doit d'abord être appairée : cliquez sur « Autoriser » dans la fenêtre " +
        "ouverte par ordivex, la carte sera lue ensuite… Vous ne la voyez pas ? Elle peut " +
        "s'ouvrir derrière le navigateur : regardez dans la barre des tâches (ou le Dock).",
    nl: "Deze pagina moet eerst gekoppeld worden: klik op \"Toestaan\" in het venster dat " +
        "ordivex opende, daarna wordt de kaart gelezen… Ziet u het niet? Het kan achter de " +
        "browser openen: kijk in de taakbalk (of het Dock).",
    de: "Diese Seite muss zuerst gekoppelt werden: Klicken Sie im Fenster, das ordivex " +
        "geöffnet hat, auf „Erlauben“, danach wird die Karte gelesen… Sie sehen es nicht? Es " +
        "kann sich hinter dem Browser öffnen: Schauen Sie in die Taskleiste (oder das Dock).",
    en: "This page must be paired first: click \"Allow\" in the window that ordivex opened, " +
        "the card is read next… Can't see it? It may open behind the browser: look in the " +
        "taskbar (or the Dock).",
  },
  pairedElsewhere: {
    fr: "Page appairée depuis un autre onglet : vous pouvez lire la carte.",
    nl: "Pagina gekoppeld vanuit een ander tabblad: u kunt de kaart lezen.",
    de: "Seite von einem anderen Tab aus gekoppelt: Sie können die Karte lesen.",
    en: "Page paired from another tab: you can read the card.",
  },
  paired: {
    fr: "Page appairée : vous pouvez lire la carte.",
    nl: "Pagina gekoppeld: u kunt de kaart lezen.",
    de: "Seite gekoppelt: Sie können die Karte lesen.",
    en: "Page paired: you can read the card.",
  },
  refused: {
    fr: "Appairage refusé (ou fenêtre restée sans réponse) : cette page ne peut pas lire la " +
        "carte. Cliquez sur « Lire la carte » pour redemander.",
    nl: "Koppeling geweigerd (of venster zonder antwoord gebleven): deze pagina kan de kaart " +
        "niet lezen. Klik op \"Kaart lezen\" om het opnieuw te vragen.",
    de: "Kopplung abgelehnt (oder Fenster ohne Antwort geblieben): Diese Seite kann die Karte " +
        "nicht lesen. Klicken Sie auf „Karte lesen“, um erneut zu fragen.",
    en: "Pairing refused (or the window got no answer): this page cannot read the card. " +
        "Click \"Read the card\" to ask again.",
  },
  refusedStillPaired: {
    fr: "Appairage refusé (ou fenêtre restée sans réponse) : la page reste appairée comme avant.",
    nl: "Koppeling geweigerd (of venster zonder antwoord gebleven): de pagina blijft gekoppeld " +
        "zoals voorheen.",
    de: "Kopplung abgelehnt (oder Fenster ohne Antwort geblieben): Die Seite bleibt gekoppelt " +
        "wie zuvor.",
    en: "Pairing refused (or the window got no answer): the page stays paired as before.",
  },
  pairingOpen: {
    fr: "Une fenêtre d'appairage est déjà ouverte sur cet ordinateur : répondez-y, puis " +
        "réessayez.",
    nl: "Er is al een koppelingsvenster open op deze computer: beantwoord het en probeer het " +
        "opnieuw.",
    de: "Auf diesem Computer ist bereits ein Kopplungsfenster offen: Beantworten Sie es und " +
        "versuchen Sie es erneut.",
    en: "A pairing window is already open on this computer: answer it, then try again.",
  },
  unpaired: {
    fr: "Cette page n'est plus appairée : appairez-la à nouveau, puis lisez la carte.",
    nl: "Deze pagina is niet meer gekoppeld: koppel ze opnieuw en lees dan de kaart.",
    de: "Diese Seite ist nicht mehr gekoppelt: Koppeln Sie sie erneut und lesen Sie dann die " +
        "Karte.",
    en: "This page is no longer paired: pair it again, then read the card.",
  },
  reading: {
    fr: "Lecture… insérez la carte dans le lecteur si ce n'est fait (jusqu'à 9 s).",
    nl: "Lezen… steek de kaart in de kaartlezer als dat nog niet gebeurd is (tot 9 s).",
    de: "Lesen… Stecken Sie die Karte in den Kartenleser, falls noch nicht geschehen (bis zu 9 s).",
    en: "Reading… insert the card into the reader if needed (up to 9 s).",
  },
  read: { fr: "Carte lue.", nl: "Kaart gelezen.", de: "Karte gelesen.", en: "Card read." },
  noCard: {
    fr: "Aucune carte trouvée : insérez la carte d'identité dans le lecteur (et vérifiez que le " +
        "lecteur est branché), puis cliquez sur « Lire la carte ».",
    nl: "Geen kaart gevonden: steek de identiteitskaart in de kaartlezer (en controleer of de " +
        "kaartlezer aangesloten is) en klik dan op \"Kaart lezen\".",
    de: "Keine Karte gefunden: Stecken Sie den Personalausweis in den Kartenleser (und prüfen " +
        "Sie, ob der Kartenleser angeschlossen ist) und klicken Sie dann auf „Karte lesen“.",
    en: "No card found: insert the identity card into the reader (and check that the reader is " +
        "plugged in), then click \"Read the card\".",
  },
  unreadable: {
    fr: "La carte n'a pas pu être lue : est-ce bien une carte d'identité belge ? Laissez-la dans " +
        "le lecteur pendant la lecture, puis réessayez.",
    nl: "De kaart kon niet gelezen worden: is het wel een Belgische identiteitskaart? Laat ze " +
        "in de kaartlezer tijdens het lezen en probeer het opnieuw.",
    de: "Die Karte konnte nicht gelesen werden: Ist es wirklich ein belgischer Personalausweis? " +
        "Lassen Sie ihn während des Lesens im Kartenleser und versuchen Sie es erneut.",
    en: "The card could not be read: is it a Belgian identity card? Leave it in the reader while " +
        "it is read, then try again.",
  },
  noReaderSupport: {
    fr: "Les lecteurs de cartes de cet ordinateur ne sont pas disponibles : redémarrez " +
        "l'ordinateur. Si cela persiste, appelez le support informatique.",
    nl: "De kaartlezers van deze computer zijn niet beschikbaar: start de computer opnieuw. " +
        "Blijft het probleem, bel dan de informaticaondersteuning.",
    de: "Die Kartenleser dieses Computers sind nicht verfügbar: Starten Sie den Computer neu. " +
        "Bleibt das Problem, rufen Sie den IT-Support an.",
    en: "The card readers of this computer are not available: restart the computer. If this " +
        "goes on, call IT support.",
  },
  cardFailed: {
    fr: "La carte n'a pas pu être lue. Vérifiez le lecteur et la carte, puis réessayez.",
    nl: "De kaart kon niet gelezen worden. Controleer de kaartlezer en de kaart en probeer het " +
        "opnieuw.",
    de: "Die Karte konnte nicht gelesen werden. Prüfen Sie den Kartenleser und die Karte und " +
        "versuchen Sie es erneut.",
    en: "The card could not be read. Check the reader and the card, then try again.",
  },
  unexpected: {
    fr: "Le service ordivex a répondu de façon inattendue. Rechargez la page ; si cela persiste, " +
        "appelez le support informatique.",
    nl: "De ordivex-dienst gaf een onverwacht antwoord. Herlaad de pagina; blijft het probleem, " +
        "bel dan de informaticaondersteuning.",
    de: "Der ordivex-Dienst hat unerwartet geantwortet. Laden Sie die Seite neu; bleibt das " +
        "Problem, rufen Sie den IT-Support an.",
    en: "The ordivex service gave an unexpected answer. Reload the page; if this goes on, call " +
        "IT support.",
  },
  forgotten: {
    fr: "Appairage oublié : la page demandera une nouvelle autorisation à la prochaine lecture.",
    nl: "Koppeling vergeten: de pagina vraagt bij de volgende lezing opnieuw toestemming.",
    de: "Kopplung vergessen: Die Seite fragt beim nächsten Lesen erneut um Erlaubnis.",
    en: "Pairing forgotten: the page will ask again at the next read.",
  },
  cleared: {
    fr: "Données de la carte effacées.",
    nl: "Kaartgegevens gewist.",
    de: "Kartendaten gelöscht.",
    en: "Card data cleared.",
  },
  plugReader: {
    fr: "Branchez le lecteur",
    nl: "Sluit de kaartlezer aan",
    de: "Schließen Sie den Kartenleser an",
    en: "Plug in the reader",
  },
  insertCard: {
    fr: "Insérez la carte",
    nl: "Steek de kaart in",
    de: "Stecken Sie die Karte ein",
    en: "Insert the card",
  },
  cardRemoved: { fr: "Carte retirée.", nl: "Kaart verwijderd.", de: "Karte entfernt.",
                 en: "Card removed." },
  cardInserted: {
    fr: "Carte insérée, lecture…",
    nl: "Kaart ingestoken, lezen…",
    de: "Karte eingesteckt, wird gelesen…",
    en: "Card inserted, reading…",
  },
  cardInReader: {
    fr: "Carte dans le lecteur.",
    nl: "Kaart in de kaartlezer.",
    de: "Karte im Kartenleser.",
    en: "Card in the reader.",
  },
  cardPresent: {
    fr: "Carte présente : cliquez sur « Lire la carte ».",
    nl: "Kaart aanwezig: klik op \"Kaart lezen\".",
    de: "Karte vorhanden: Klicken Sie auf „Karte lesen“.",
    en: "A card is in: click \"Read the card\".",
  },
  watchUnavailable: {
    fr: "Suivi du lecteur indisponible : utilisez le bouton « Lire la carte ».",
    nl: "Opvolging van de kaartlezer niet beschikbaar: gebruik de knop \"Kaart lezen\".",
    de: "Überwachung des Kartenlesers nicht verfügbar: Verwenden Sie die Schaltfläche " +
        "„Karte lesen“.",
    en: "Reader watch unavailable: use the \"Read the card\" button.",
  },
};
