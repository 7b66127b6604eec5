import { startPage } from "./app/startPage";

startPage();
