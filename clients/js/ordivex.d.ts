// Types of ordivex-client (ordivex.js).

/** The ports tried in order; the first that answers GET /health as the service is this user's. */
export declare const PORTS: readonly number[];

/** Each request's limit in milliseconds. */
export declare const TIMEOUTS: Readonly<{ health: number; pair: number; read: number; readers: number }>;

export type OrdivexErrorCode =
  | "not-running"
  | "certificate-untrusted"
  | "browser-blocked"
  | "not-paired"
  | "origin-refused"
  | "pairing-busy"
  | "no-card"
  | "card-unreadable"
  | "pcsc-down"
  | "too-many-streams"
  | "timeout"
  | "aborted"
  | "unexpected";

/** What each code means. */
export declare const CODES: Readonly<Record<OrdivexErrorCode, string>>;

/** The browser's permission to reach apps on this computer ("loopback-network"). */
export type PermissionState = "granted" | "prompt" | "denied" | "unknown";

export declare class OrdivexError extends Error {
  readonly name: "OrdivexError";
  readonly code: OrdivexErrorCode;
  /** The HTTP status of the service's refusal; 0 when no reply could be read. */
  readonly status: number;
  /** The service's own text of the refusal (French for card and pairing failures), for logs. */
  readonly serviceText: string;
  /** The permission's state when the failure was seen. */
  readonly permission: PermissionState;
}

/** The code of a refusal of the service, from its status and its `error` text. */
export declare function refusalCode(status: number, text: string): OrdivexErrorCode;

/** The holder record of GET /eid: members the card lacks are left out. */
export interface EidRecord {
  nationalNumber?: string;
  lastName?: string;
  firstName?: string;
  /** YYYY-MM-DD */
  dateOfBirth?: string;
  gender?: "male" | "female";
  nationality?: string;
  placeOfBirth?: string;
  street?: string;
  postalCode?: string;
  locality?: string;
  cardNumber?: string;
  /** YYYY-MM-DD */
  validityEnd?: string;
  [member: string]: string | undefined;
}

/** GET /eid/signed: hand it to the web application's server, which checks it. */
export interface SignedEid {
  eid: EidRecord;
  files: {
    identity: string;
    identitySignature: string;
    address: string;
    addressSignature: string;
    photo: string;
    nationalRegisterCertificate: string;
  };
}

export interface Reader {
  name: string;
  card: boolean;
  /** The card's answer to reset, upper-case hex, when a card is in. */
  atr?: string;
}

export interface Health {
  status: "ok";
  tokenRequired: boolean;
  version: string;
}

export interface CallOptions {
  signal?: AbortSignal;
}

export interface OrdivexOptions {
  ports?: number[];
  host?: string;
  timeouts?: Partial<{ health: number; pair: number; read: number; readers: number }>;
  /** The browser's objects, replaced in tests. */
  env?: Partial<{
    fetch: typeof fetch;
    localStorage: Storage;
    sessionStorage: Storage;
    locks: LockManager;
    BroadcastChannel: typeof BroadcastChannel;
    permissions: Permissions;
    location: Location;
    document: Document;
    window: Window;
  }>;
}

export interface CardRecord {
  eid: EidRecord;
  /** The JPEG photo; null when it could not be read or was not asked for. */
  photo: Blob | null;
}

export interface WatchHandlers {
  /** Every change of the readers (and the readers when the tab joins). */
  onReaders?(readers: Reader[]): void;
  /** A card went in: it is being read, once for every tab. */
  onReading?(): void;
  /** The record of the card in the reader, to show. */
  onRecord?(record: CardRecord): void;
  /** The read of an inserted card failed. */
  onReadFailed?(error: OrdivexError): void;
  /** Take the holder off the screen: the card went out, the tab was hidden, or the record may no longer be current. */
  onClear?(reason: "removed" | "unknown" | "hidden"): void;
  /** The stream was lost (tried again later; "not-paired" ends the watch). */
  onLost?(error: OrdivexError): void;
  /** This tab took or left the stream. */
  onState?(leading: boolean): void;
}

export interface WatchOptions {
  /** Read the photo with the record of each card put in (default true). */
  photo?: boolean;
  /** The pause before a lost stream is opened again (default 5000 ms). */
  retryMs?: number;
}

export declare class Watch {
  /** True while this tab holds the stream for the origin's tabs. */
  readonly leading: boolean;
  /** Reads the card now and passes the record to the tabs following the same stream. */
  read(options?: CallOptions): Promise<CardRecord>;
  stop(): void;
}

export declare class Ordivex extends EventTarget {
  constructor(options?: OrdivexOptions);
  /** The service's address once found, such as "https://127.0.0.1:8788". */
  readonly base: string | null;
  readonly health: Health | null;
  /** The origin's token: null when not paired, "" in the service's development mode. */
  readonly token: string | null;
  readonly paired: boolean;
  permission(): Promise<PermissionState>;
  find(options?: CallOptions): Promise<Health>;
  /** One window for the origin: a tab asking while another's is open takes its token. */
  pair(options?: CallOptions): Promise<string>;
  forget(): void;
  readEid(options?: CallOptions): Promise<EidRecord>;
  readPhoto(options?: CallOptions): Promise<Blob>;
  readSigned(options?: CallOptions): Promise<SignedEid>;
  readers(options?: CallOptions): Promise<Reader[]>;
  events(options?: CallOptions): Promise<AsyncIterableIterator<Reader[]>>;
  watch(handlers?: WatchHandlers, options?: WatchOptions): Watch;
  /** "pairing": the token was set or dropped (in this tab or another); "permission": its state changed. */
  addEventListener(type: "pairing" | "permission", listener: (event: Event) => void): void;
}

/** The messages of a text/event-stream body. */
export declare function serverEvents(
  body: ReadableStream<Uint8Array>,
): AsyncGenerator<{ event: string; data: string }>;
